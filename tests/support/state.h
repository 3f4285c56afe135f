#pragma once
// Puts every process-wide state of the program back to its start: settings,
// queues, keyed tables, report files, redirected platform seams and the seams
// a run installs. Each test fixture calls it, so no test depends on another's
// leftovers.

void resetProgramState();

#include <gtest/gtest.h>

// A fixture that starts every test from a clean program state.
class CleanState : public ::testing::Test {
protected:
    void SetUp() override { resetProgramState(); }
    void TearDown() override { resetProgramState(); }
};
