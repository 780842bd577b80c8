// Formulas bound to the engine: building drivers, engine variables, solvers.
#include <cstring>

#include "expr/driver.h"
#include "graphics/camera.h"
#include "graphics/video.h"
#include "kernel/demo.h"
#include "core/section.h"
#include "tests/support/kernel_fixture.h"

// The fixture puts a fresh section 1.5 s into its 4 s as the current section, with no camera.
// TearDown frees every driver a test built, then the section.
class DriverTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        section = newSection();
        // The engine variables read these: after an update, t is 1.5 and tend is 4.
        section->elapsed = 1.5f;
        section->duration = 4.0f;
        currentSection = section;
        // With no current camera, the update gives the camera variables the values the first
        // update test expects: eye 0, target z 100, angle 0.
        demoSystem.currentCamera = nullptr;
    }
    void TearDown() override
    {
        // Each driver's expression, three tables and text are freed one by one before the driver
        // itself.
        for (ExprDriver *driver : drivers) {
            destroyExpression(driver->expression);
            destroyValueTable(driver->constants);
            destroyValueTable(driver->variables);
            destroyFunctionTable(driver->functions);
            free(driver->text);
            delete driver;
        }
        // currentSection is cleared first so the global does not go on pointing at the freed
        // section.
        currentSection = nullptr;
        freeSection(section);
        KernelTest::TearDown();
    }
    // Drivers live for the whole run in the engine; tests keep theirs here.
    ExprDriver *build(const char *text)
    {
        ExprDriver *driver = new ExprDriver();
        // The text is duplicated with strdup because TearDown releases it with free.
        driver->text = strdup(text);
        // On a syntax error this reports one error and leaves the expression null, as the syntax
        // error test checks.
        initExpression(driver);
        drivers.push_back(driver);
        return driver;
    }
    double value(ExprDriver *driver, const char *name)
    {
        // The sentinel stands out in a failed expectation if getValue leaves the result unwritten.
        double result = -12345;
        getValue(driver->variables, name, &result);
        return result;
    }
    Section *section;
    std::vector<ExprDriver *> drivers;
};

TEST_F(DriverTest, BuildingTracesTheCleanedText)
{
    char text[] = " a = 1; \tb=2 ;";
    // Only spaces go, not the tab: " a = 1; \tb=2 ;" loses five spaces, and the count is returned.
    EXPECT_EQ(removeSpaces(text), 5);
    EXPECT_STREQ(text, "a=1;\tb=2;");
    build("a = 1;");
    // The trace shows the two spaces that "a = 1;" loses.
    EXPECT_NE(captured.debugger.find("exprevaldriver: initExpression: [a=1;] (2 spaces removed)\n"),
              std::string::npos);
}

TEST_F(DriverTest, EngineVariablesAreThereAfterTheFirstUpdate)
{
    ExprDriver *driver = build("x = 2;");
    // aspectRatio is 640 / 400 = 1.6. It is expected as 1.6f, not 1.6, because the stored value
    // has only float precision.
    glConfig.vpWidth = 640;
    glConfig.vpHeight = 400;
    demoSystem.beat = 0.75f;
    updateEngineVariables(driver);
    struct Case {
        const char *name;
        double expected;
    };
    const Case cases[] = {
        {"t", 1.5},         {"tend", 4.0},       {"beat", 0.75},       {"cam_eye_x", 0},
        {"cam_target_z", 100}, {"cam_angle_y", 0}, {"vpWidth", 640},   {"vpHeight", 400},
        {"rttWidth", 1024}, {"rttHeight", 512},  {"aspectRatio", 1.6f},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(value(driver, c.name), c.expected) << c.name;

    // Once a camera is current, the variables follow it: eye z becomes 3, angle y 20, and target z
    // -100 instead of 100.
    Camera camera = {};
    camera_reset(&camera);
    camera_set_position(&camera, 1, 2, 3);
    camera_set_angles(&camera, 10, 20, 30);
    demoSystem.currentCamera = &camera;
    updateEngineVariables(driver);
    EXPECT_DOUBLE_EQ(value(driver, "cam_eye_z"), 3);
    EXPECT_DOUBLE_EQ(value(driver, "cam_target_z"), -100);
    EXPECT_DOUBLE_EQ(value(driver, "cam_angle_y"), 20);
    // Cleared so that nothing after this test sees a pointer to this stack camera.
    demoSystem.currentCamera = nullptr;
}

TEST_F(DriverTest, AssignedEngineVariablesHoldUntilTheNextUpdate)
{
    // The assignment to t holds for the rest of the evaluation, so u = 10. The next
    // updateEngineVariables writes 1.5 back.
    ExprDriver *driver = build("t = 5; u = t * 2;");
    updateEngineVariables(driver);
    ASSERT_EQ(evaluateDriver(driver), EXPR_OK);
    EXPECT_DOUBLE_EQ(value(driver, "u"), 10);
    updateEngineVariables(driver);
    EXPECT_DOUBLE_EQ(value(driver, "t"), 1.5);
}

TEST_F(DriverTest, ASyntaxErrorIsReportedOnceAndEvaluationThenFails)
{
    ExprDriver *driver = build("a = (1;");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].rfind("Expression Parse Error ", 0), 0u);
    EXPECT_EQ(driver->expression, nullptr);
    updateEngineVariables(driver);
    // The failed parse left no expression, so evaluation reports EXPR_MISSING instead of a value.
    EXPECT_EQ(evaluateDriver(driver), EXPR_MISSING);
}

TEST_F(DriverTest, PerElementInputsNeedNoLookup)
{
    ExprDriver *driver = build("y = x * x;");
    // These pointers go straight into the variable table, so the loop sets x and reads y without a
    // lookup by name. For i = 3, y is 9.
    double *x = driverVariable(driver, "x");
    double *y = driverVariable(driver, "y");
    for (int i = 0; i < 4; i++) {
        *x = i;
        ASSERT_EQ(evaluateDriver(driver), EXPR_OK);
        EXPECT_DOUBLE_EQ(*y, i * i);
    }
}

TEST_F(DriverTest, SolverJoinsTheListedStrings)
{
    const char *strings[] = {"unused", "a=100;", "", "p=1;", "q=p+1;", "r=q*t;", "s=r;"};
    for (const char *text : strings)
        section->strings[section->stringNum++] = strdup(text);
    {
        // Strings 3 to 6 are joined. With t = 1.5 from SetUp, p = 1, q = 2 and r = s = 3. "a=100;"
        // at index 1 is not listed, so a reads 0. An unknown name can't be set and reads 0.
        evaluator::Solver solver(3, 4, 5, 6, -1, 1);
        ASSERT_TRUE(solver.evaluate());
        EXPECT_DOUBLE_EQ(solver.value("s"), 3.0);
        EXPECT_DOUBLE_EQ(solver.value("a"), 0.0);
        EXPECT_TRUE(solver.set("p", 2));
        EXPECT_FALSE(solver.set("nosuch", 2));
        EXPECT_DOUBLE_EQ(solver.value("nosuch"), 0.0);
    }
    {
        // Index 40 lies past the seven strings. Evaluation still succeeds, index 1 gives a = 100,
        // and no error is raised.
        evaluator::Solver broken(40, 1);
        EXPECT_TRUE(broken.evaluate());
        EXPECT_DOUBLE_EQ(broken.value("a"), 100.0);
    }
    EXPECT_TRUE(errors().empty());
}
