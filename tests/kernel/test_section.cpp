// Sections: the registry, name tables, the section list and section splines.
#include <cstring>

#include "core/spline.h"
#include "kernel/demo.h"
#include "core/section.h"
#include "tests/support/kernel_fixture.h"

using SectionTest = KernelTest;

// The lookups ignore case and return -1 for a prefix, an unknown name or an empty name. The plain
// TEST needs no fixture because it only reads static tables.
TEST(Registry, NamesAndLookupsIgnoreCase)
{
    EXPECT_EQ(findSectionType("loading"), 0);
    EXPECT_EQ(findSectionType("IMAGE"), 26);
    EXPECT_EQ(findSectionType("glslshaderunbind"), 50);
    EXPECT_EQ(findSectionType("efxradialblur2"), 16);
    EXPECT_EQ(findSectionType("imag"), -1);
    EXPECT_EQ(findBlendFactor("one_minus_src_alpha"), 0x0303);
    EXPECT_EQ(findBlendFactor("ONE_MINUS_CONSTANT_ALPHA"), 0x8004);
    EXPECT_EQ(findBlendFactor("two"), -1);
    EXPECT_EQ(findAlphaFunc("gequal"), 0x0206);
    EXPECT_EQ(findAlphaFunc(""), -1);
    // Every registered type must find itself at its own index and have all five operations set.
    for (int i = 0; i < SECTION_TYPE_COUNT; i++) {
        const SectionType &type = sectionTypes[i];
        EXPECT_EQ(findSectionType(type.name), i) << type.name;
        EXPECT_TRUE(type.preload && type.load && type.init && type.exec && type.end) << type.name;
        EXPECT_TRUE(sectionTypeIsBuilt(type)) << type.name;
    }
    // efxInverse only draws, so its preload is the empty operation.
    SectionOperation empty = sectionTypes[findSectionType("efxInverse")].preload;
    // A type whose operations are all the empty one does not count as built.
    EXPECT_FALSE(sectionTypeIsBuilt({"unbuilt", empty, empty, empty, empty, empty}));
}

TEST_F(SectionTest, UnknownTypesAreNeverCalled)
{
    // With typeIndex -1, callOperation calls nothing and leaves currentSection untouched. Index
    // 26, the image type, sets it.
    Section *unknown = newSection();
    unknown->typeIndex = -1;
    currentSection = nullptr;
    callOperation(unknown, &SectionType::load);
    EXPECT_EQ(currentSection, nullptr);
    EXPECT_STREQ(sectionTypeName(unknown), "unknown");

    unknown->typeIndex = 26;
    callOperation(unknown, &SectionType::exec);
    EXPECT_EQ(currentSection, unknown);
    // The global is cleared before the section is freed, so no later test sees a freed pointer.
    currentSection = nullptr;
    freeSection(unknown);
}

TEST_F(SectionTest, UnlinkKeepsNeighboursLinked)
{
    Section *sections[3];
    for (Section *&section : sections) {
        section = newSection();
        // linkSection pushes onto the head, so the list ends up in reverse order of creation.
        linkSection(section);
    }
    // The list is sections[2], [1], [0]: take out the middle, then the head.
    unlinkSection(sections[1]);
    EXPECT_EQ(sections[2]->next, sections[0]);
    EXPECT_EQ(sections[0]->prev, sections[2]);
    unlinkSection(sections[2]);
    EXPECT_EQ(demoSystem.sectionList, sections[0]);
    EXPECT_EQ(sections[0]->prev, nullptr);
    freeSection(sections[1]);
    freeSection(sections[2]);
}

TEST_F(SectionTest, SplinesAreSpreadOverTheirDurationAndStopAtTheFirstFailure)
{
    ScratchDirectory scratch;
    std::string five = scratch.write("five.spl", "0\n1\n2\n3\n4\n");
    std::string missing = scratch.path() + "/missing.spl";
    parse("[camera]\nid cam\nstart 0\nend 8\nspline " + five + "\nspline " + missing + "\n"
          "spline " + five + "\n");
    Section *section = demoSystem.sectionList;
    setupSplines(section);
    ASSERT_NE(section->splines[0], nullptr);
    EXPECT_EQ(section->splines[1], nullptr);
    EXPECT_EQ(section->splines[2], nullptr);
    const Spline *spline = section->splines[0];
    for (int j = 0; j < 5; j++)
        EXPECT_FLOAT_EQ(spline->keys[j].time, 2.0f * j);
    EXPECT_EQ(errors(), std::vector<std::string>{"Error loading '" + missing + "'"});

    float result[32];
    currentSection = section;
    // At t = 4 the third key applies, so the result is 2.
    sectionSpline(0, 4.0f, result);
    EXPECT_FLOAT_EQ(result[0], 2.0f);
    sectionSpline(1, 4.0f, result);
    // Both the null spline 1 and the out-of-range index 32 log "Spline not found". With the load
    // error that makes three errors.
    sectionSpline(32, 4.0f, result);
    currentSection = nullptr;
    EXPECT_EQ(errors().back(), "Spline not found for section cam");
    EXPECT_EQ(errors().size(), 3u);
}
