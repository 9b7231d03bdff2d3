// docs/host-contract.md as a list of rules, held against validate's own list
// of checks: every rule names the checks that hold a module to it (or grant
// its freedom), or says why the host cannot see it; every check serves a
// rule; every name a rule gives is a check.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "validate/checks.h"

namespace {

struct Rule {
    std::string id;   // "R1.2"
    std::string kind; // required, forbidden, freedom
    std::string text; // the whole item, joined into one line
};

// The rules of a page: list items that start with **Rn.m**, each with its
// indented continuation lines.
std::vector<Rule> rulesOf(const std::string& page) {
    std::vector<Rule> rules;
    std::istringstream in(page);
    std::string line;
    const std::regex start(R"(^- \*\*(R\d+\.\d+)\*\* \*([a-z]+)\.\*(.*)$)");
    bool inRule = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, start)) {
            rules.push_back({m[1], m[2], m[3]});
            inRule = true;
        } else if (inRule && line.rfind("  ", 0) == 0) {
            rules.back().text += " " + line.substr(2);
        } else {
            inRule = false;
        }
    }
    return rules;
}

// The check names a rule gives after **Check**, up to the first colon or
// the end; "every check" names none in particular.
std::vector<std::string> checksOf(const Rule& rule, bool& everyCheck) {
    std::vector<std::string> names;
    everyCheck = false;
    const size_t at = rule.text.find("**Check** ");
    if (at == std::string::npos) return names;
    std::string list = rule.text.substr(at + 10);
    if (list.rfind("every check", 0) == 0) everyCheck = true;
    list = list.substr(0, list.find(':'));
    const std::regex name("`([a-z0-9-]+)`");
    for (std::sregex_iterator i(list.begin(), list.end(), name), end; i != end; ++i) names.push_back((*i)[1]);
    return names;
}

// What is wrong with a page held against a list of checks, one line each.
std::vector<std::string> problems(const std::string& page, const std::vector<std::string>& checks) {
    std::vector<std::string> found;
    const std::set<std::string> known(checks.begin(), checks.end());
    std::set<std::string> served;
    std::set<std::string> ids;
    const std::vector<Rule> rules = rulesOf(page);
    if (rules.empty()) found.push_back("the page has no rules");
    for (const Rule& r : rules) {
        if (!ids.insert(r.id).second) found.push_back(r.id + " is numbered twice");
        if (r.kind != "required" && r.kind != "forbidden" && r.kind != "freedom")
            found.push_back(r.id + " is of no known kind: " + r.kind);
        bool every = false;
        const std::vector<std::string> names = checksOf(r, every);
        const size_t unseen = r.text.find("**Not seen**: ");
        const bool reason = unseen != std::string::npos && r.text.size() > unseen + 14 + 20;
        if (names.empty() && !every && !reason) found.push_back(r.id + " names no check and gives no reason");
        for (const std::string& n : names) {
            if (known.count(n) == 0) found.push_back(r.id + " names `" + n + "`, which is no check");
            served.insert(n);
        }
    }
    for (const std::string& c : checks)
        if (served.count(c) == 0) found.push_back("`" + c + "` serves no rule");
    return found;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ContractRulesTest, EveryRuleHasACheckOrAReasonAndEveryCheckServesARule) {
    std::vector<std::string> checks;
    for (const modhost::Check& c : modhost::allChecks()) checks.push_back(c.name);
    const std::string page = readAll(MODHOST_CONTRACT_PAGE);
    ASSERT_FALSE(page.empty()) << MODHOST_CONTRACT_PAGE;
    const std::vector<std::string> found = problems(page, checks);
    for (const std::string& p : found) ADD_FAILURE() << p;
    EXPECT_GE(rulesOf(page).size(), checks.size()) << "fewer rules than checks";
}

// The judge itself, on small pages with one fault each.
TEST(ContractRulesTest, TheJudgeFindsEachKindOfGap) {
    const std::vector<std::string> checks = {"exports", "leak"};
    const std::string good = "- **R1.1** *required.* It loads.\n"
                             "  **Check** `exports`: loads it.\n"
                             "- **R1.2** *freedom.* It may keep a heap.\n"
                             "  **Check** `leak`: counts blocks held.\n"
                             "- **R1.3** *required.* It never reads hostData.\n"
                             "  **Not seen**: a read changes nothing a host can observe.\n";
    struct Case {
        std::string page;
        std::string problem; // "" for none
    };
    const Case cases[] = {
        {good, ""},
        {good + "- **R1.4** *required.* It hums.\n", "R1.4 names no check and gives no reason"},
        {good + "- **R1.5** *required.* It hums.\n  **Not seen**: no.\n", "R1.5 names no check and gives no reason"},
        {good + "- **R1.6** *required.* It hums.\n  **Check** `hums`: listens.\n",
         "R1.6 names `hums`, which is no check"},
        {good + "- **R1.1** *required.* Again.\n  **Check** `exports`.\n", "R1.1 is numbered twice"},
        {good + "- **R1.7** *optional.* It may.\n  **Check** `leak`.\n", "R1.7 is of no known kind: optional"},
        {"- **R1.1** *required.* It loads.\n  **Check** `exports`: loads it.\n", "`leak` serves no rule"},
        {"# nothing here\n", "the page has no rules"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> found = problems(c.page, checks);
        if (c.problem.empty()) {
            EXPECT_TRUE(found.empty()) << found.front();
        } else {
            EXPECT_NE(std::find(found.begin(), found.end(), c.problem), found.end()) << c.page;
        }
    }
}

} // namespace
