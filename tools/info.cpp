/*
 * Prints what a module says of itself, as JSON or as a table for reading. Both forms take the
 * identity from the library and the pins from a host made only for this call, and both turn
 * direction and datatype numbers into words through the same two functions.
 */
#include "tools/info.h"

#include <algorithm>
#include <iomanip>
#include <nlohmann/json.hpp>

#include "host/driver.h"

namespace modhost {

// A number outside the enum gives "?", so a pin with an unknown direction is still listed.
const char* directionName(int32_t direction) {
    switch (direction) {
    case toInt(PinDirection::In): return "In";
    case toInt(PinDirection::Out): return "Out";
    }
    return "?";
}

const char* datatypeName(int32_t datatype) {
    switch (datatype) {
    case toInt(PinDatatype::Choice): return "Choice";
    case toInt(PinDatatype::Byte): return "Byte";
    case toInt(PinDatatype::Audio): return "Audio";
    case toInt(PinDatatype::Float): return "Float";
    case toInt(PinDatatype::Int): return "Int";
    }
    return "?";
}

void printInfo(std::ostream& out, const host::ModuleLibrary& library, bool json) {
    const host::ModuleIdentity id = library.identity(0);
    // The pin table as the module describes it; the instance is never opened.
    host::HostOptions options;
    options.applyDefaults = false;
    host::Host h(library, options);

    if (json) {
        // The ordered kind keeps the keys as inserted; plain nlohmann::json would sort them by
        // name.
        nlohmann::ordered_json doc;
        doc["module"] = library.path();
        doc["identity"] = {{"identifier", id.identifier},
                           {"name", id.name},
                           {"about", id.about},
                           {"flags", id.flags},
                           {"version", id.version}};
        nlohmann::ordered_json pins = nlohmann::ordered_json::array();
        for (const host::PinInfo& p : h.pins()) {
            nlohmann::ordered_json pin;
            pin["index"] = p.index;
            pin["name"] = p.name;
            pin["direction"] = directionName(p.direction);
            pin["datatype"] = datatypeName(p.datatype);
            // A default-constructed value is JSON null, which keeps a pin without a default apart
            // from one whose default text is empty.
            pin["default"] = p.hasDefault ? nlohmann::ordered_json(p.defaultText) : nlohmann::ordered_json();
            pin["labels"] = p.labels;
            // Present only when some flag is set, so a reader must take a missing "flags" as 0.
            if (p.flags != 0) pin["flags"] = p.flags;
            pins.push_back(pin);
        }
        doc["pins"] = pins;
        out << doc.dump(2) << '\n';
        return;
    }

    out << "module      " << library.path() << '\n'
        << "identifier  " << id.identifier << '\n'
        << "name        " << id.name << '\n'
        << "about       " << id.about << '\n'
        << "flags       " << id.flags << '\n'
        << "version     " << id.version << '\n'
        << "pins        " << h.pins().size() << "\n\n";
    // The widths start at the lengths of the headings "name" and "default", so short entries never
    // make a column narrower than its title. Two spaces are added when printing: a longest name of
    // 9 gives a column of 11.
    size_t nameWidth = 4;
    size_t defaultWidth = 7;
    for (const host::PinInfo& p : h.pins()) {
        nameWidth = std::max(nameWidth, p.name.size());
        defaultWidth = std::max(defaultWidth, p.defaultText.size());
    }
    out << std::left << std::setw(6) << "index" << std::setw(nameWidth + 2) << "name" << std::setw(5) << "dir"
        << std::setw(8) << "type" << std::setw(defaultWidth + 2) << "default"
        << "labels\n";
    for (const host::PinInfo& p : h.pins()) {
        std::string labels;
        for (const std::string& l : p.labels) labels += (labels.empty() ? "" : ",") + l;
        // std::setw holds for one item only, so each column sets it again, with the same widths as
        // the heading; the labels come last and need none.
        out << std::left << std::setw(6) << p.index << std::setw(nameWidth + 2) << p.name << std::setw(5)
            << directionName(p.direction) << std::setw(8) << datatypeName(p.datatype) << std::setw(defaultWidth + 2)
            << (p.hasDefault ? p.defaultText : "-") << labels << '\n';
    }
}

} // namespace modhost
