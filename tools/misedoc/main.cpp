// misedoc: writes a scene document file from a text description, so that tests and sample data
// can make their documents at build time.
//
//   misedoc DESCRIPTION OUTPUT
//
// The description's statements are those of tools/lib/MiseDocumentWriter.h; its layouts are
// the document library's own.
#include "mise/layout/LayoutBinders.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: misedoc DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "misedoc: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    Mise::RegisterLayoutBinders();
    std::string error;
    if (!Tools::WriteMiseDocument(text.str(), argv[2], error)) {
        std::fprintf(stderr, "misedoc: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
