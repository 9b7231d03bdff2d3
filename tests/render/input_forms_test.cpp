// The forms an input can take, one table (inputForms() in render/patch.h):
// the list in docs/patches/inputs.md is that table, row for row, and the
// reader takes each form on the inputs the table says and refuses it on the
// others.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/loader.h"
#include "render/patch.h"

namespace {

// The rows of the first table in `markdown` whose header starts "| Form |":
// its first two cells.
std::vector<std::pair<std::string, std::string>> formRows(const std::string& markdown) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream lines(markdown);
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        if (!inTable) {
            inTable = line.rfind("| Form |", 0) == 0;
            continue;
        }
        if (line.rfind("|", 0) != 0) break;
        if (line.rfind("|---", 0) == 0) continue;
        std::vector<std::string> cells;
        std::istringstream cellText(line.substr(1));
        std::string cell;
        while (std::getline(cellText, cell, '|')) {
            const size_t from = cell.find_first_not_of(' ');
            const size_t to = cell.find_last_not_of(' ');
            cells.push_back(from == std::string::npos ? "" : cell.substr(from, to + 1 - from));
        }
        if (cells.size() >= 2) rows.push_back({cells[0], cells[1]});
    }
    return rows;
}

TEST(InputForms, TheDocsListIsTheTable) {
    std::ifstream file(std::string(MODHOST_PATCH_DIR) + "/inputs.md");
    ASSERT_TRUE(file) << "cannot read docs/patches/inputs.md";
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::pair<std::string, std::string>> expected;
    for (const modhost::InputFormInfo& f : modhost::inputForms()) expected.push_back({f.docs, f.inputsDocs});
    EXPECT_EQ(formRows(text.str()), expected);
}

// Each form on Clock, Reset and a level input of the module: resolved
// where the table says the input takes it, refused by name elsewhere.
TEST(InputForms, EachInputTakesTheFormsTheTableGivesIt) {
    const std::vector<std::pair<modhost::InputForm::Kind, std::string>> forms = {
        {modhost::InputForm::Level, "2"},
        {modhost::InputForm::Clock, R"({"swing": 0.6})"},
        {modhost::InputForm::Gates, R"({"gates": [[1, 2]]})"},
        {modhost::InputForm::File, R"({"file": "clock.wav"})"},
        {modhost::InputForm::Ramp, R"({"ramp": [[0, 1]]})"},
        {modhost::InputForm::Lfo, R"({"lfo": {"hz": 1}})"},
    };
    ASSERT_EQ(forms.size(), modhost::inputForms().size());
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    for (const auto& [kind, json] : forms) {
        for (const char* pin : {"Clock", "Reset", "Level Adj"}) {
            SCOPED_TRACE(std::string(modhost::formName(kind)) + " on " + pin);
            const modhost::Patch patch =
                modhost::parsePatch(std::string(R"({"levels": {")") + pin + "\": " + json + "}}",
                                    std::string(MODHOST_PATCH_DIR) + "/p.json");
            ASSERT_EQ(patch.levels.size(), 1u);
            EXPECT_EQ(patch.levels[0].form.kind, kind);
            if (modhost::takesForm(modhost::inputForm(kind), pin)) {
                EXPECT_NO_THROW(modhost::resolvePatch(patch, *library, 8.0));
            } else {
                try {
                    modhost::resolvePatch(patch, *library, 8.0);
                    ADD_FAILURE() << "resolved";
                } catch (const modhost::PatchError& e) {
                    EXPECT_NE(std::string(e.what()).find("does not take"), std::string::npos) << e.what();
                }
            }
        }
    }
}

} // namespace
