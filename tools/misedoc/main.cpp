// misedoc: writes a scene document file from a text description, so that tests and sample data
// can make their documents at build time. The description's statements are those of
// tools/lib/MiseDocumentWriter.h (Tools::MiseDocumentFormat, which `misedoc --help` prints); its
// layouts are the document library's own, and `misedoc --properties CLASS` lists what a class
// stores. A description is read as UTF-8 or as the game's own text (Tools::DescriptionInGameText),
// and its text reaches the document as the game's own.
#include "mise/binder/BinderRegistry.h"
#include "mise/binder/IPropertyBinder.h"
#include "mise/binder/ValueAccessor.h"
#include "mise/layout/LayoutBinders.h"
#include "mise/model/ModelBinders.h"
#include "tools/lib/DescriptionText.h"
#include "tools/lib/MiseDocumentWriter.h"
#include "tools/lib/ToolOutput.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr char kUsage[] = "usage: misedoc DESCRIPTION OUTPUT\n"
                          "       misedoc --properties CLASS\n"
                          "       misedoc --help\n";

// How the description's bytes are read (Tools::DescriptionInGameText).
constexpr char kEncoding[] =
    "The description is UTF-8 when it starts with a UTF-8 byte-order mark or all its bytes are\n"
    "UTF-8 (as editors save text today), else it is taken as the game's own text, code page 932\n"
    "(Shift JIS with its vendor rows), as it stands. Either way its text reaches the document as\n"
    "code page 932; a character code page 932 lacks is refused with its line, and nothing is\n"
    "written.\n";

// The stored type, as a description writes its values.
const char* TypeName(std::int32_t type) {
    switch (Mise::TypeCode(type)) {
    case Mise::TypeCode::Int:
        return "int";
    case Mise::TypeCode::Float:
        return "float";
    case Mise::TypeCode::Bool:
        return "bool (0 or 1)";
    case Mise::TypeCode::String:
        return "string";
    case Mise::TypeCode::ULong:
        return "unsigned long";
    case Mise::TypeCode::Long:
        return "long";
    }
    return "unknown";
}

int ListProperties(const std::string& name) {
    Mise::RegisterModelBinders();
    Mise::IPropertyBinder* binder = Mise::FindBinder(name);
    if (!binder) {
        std::fprintf(stderr, "misedoc: no class is registered as %s\n", name.c_str());
        return 1;
    }
    std::printf("%s stores:\n", binder->GetName().c_str());
    for (const Mise::SchemaEntry& entry : binder->GetSchemaEntries())
        std::printf("  %-24s %s\n", entry.name.c_str(), TypeName(entry.type));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Tools::FailWritesPastTheFileSizeLimit();
    Mise::RegisterLayoutBinders();
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--help") {
        std::fputs(kUsage, stdout);
        std::printf("\nWrites a scene document file from a text description.\n%s\n%s\n"
                    "misedoc --properties CLASS lists the properties a class stores, with their "
                    "types. The classes:\n",
                    kEncoding, Tools::MiseDocumentFormat);
        Mise::RegisterModelBinders();
        // Each class by the name descriptions use; legacy aliases start with '.'.
        for (const auto& [name, binder] : Mise::GetBinderRegistry().GetEntries())
            if (binder && !name.empty() && name[0] != '.') std::printf("  %s\n", name.c_str());
        return 0;
    }
    if (argc == 3 && first == "--properties") return ListProperties(argv[2]);
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Tools::KeepInput(argv[1]);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "misedoc: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string error;
    const std::optional<std::string> text = Tools::DescriptionInGameText(bytes.str(), error);
    if (!text || !Tools::WriteMiseDocument(*text, argv[2], error, Tools::LayerLinks::Checked)) {
        std::fprintf(stderr, "misedoc: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
