// The bundled examples, read with the engine's own parser: the tour shows
// every section type, and no example relies on a type that does nothing yet.
#include <filesystem>
#include <map>
#include <set>

#include "kernel/demo.h"
#include "kernel/reload.h"
#include "core/script.h"
#include "tests/support/kernel_fixture.h"

namespace fs = std::filesystem;

using ExampleScriptTest = KernelTest;

// The registry names of the types each example's sections use.
static std::map<std::string, std::set<std::string>> typesOfEveryExample()
{
    std::map<std::string, std::set<std::string>> types;
    for (const fs::directory_entry &example : fs::directory_iterator(GLIMRA_SOURCE_DIR "/examples")) {
        std::string name = example.path().filename().string();
        freeAllSections();
        loadScripts((example.path() / "data").c_str());
        for (const Section *section = demoSystem.sectionList; section; section = section->next)
            types[name].insert(sectionTypeName(section));
    }
    return types;
}

TEST_F(ExampleScriptTest, TheTourShowsEveryTypeAndNoExampleUsesAnEmptyOne)
{
    std::map<std::string, std::set<std::string>> types = typesOfEveryExample();
    EXPECT_EQ(errors(), std::vector<std::string>()) << "every example's scripts read cleanly";
    ASSERT_EQ(types.count("tour"), 1u) << "examples/tour is missing";

    for (int index = 0; index < SECTION_TYPE_COUNT; index++) {
        const SectionType &type = sectionTypes[index];
        EXPECT_EQ(types["tour"].count(type.name), 1u) << "examples/tour never uses " << type.name;
        for (const auto &[example, used] : types)
            EXPECT_FALSE(used.count(type.name) && !sectionTypeIsBuilt(type))
                << "examples/" << example << " uses " << type.name << ", which is not built yet";
    }
}
