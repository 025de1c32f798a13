// A GoogleTest fixture that runs each test against a fresh fake firmware
// and fails it when the firmware saw a contract breach (a free of unknown
// memory, a close of an event that is not open, a file left open...).
#ifndef TESTS_HOST_FIRMWARE_FIXTURE_H
#define TESTS_HOST_FIRMWARE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "support/fake_firmware.h"

class firmware_test : public ::testing::Test {
protected:
    fake_firmware *fw = nullptr;

    void SetUp() override { fw = &fake_firmware_start(); }

    void TearDown() override
    {
        fake_firmware_finish();
        report_faults();
        fake_firmware_stop();
    }

    // For a table of cases: a fresh firmware for the case named label.  The
    // breaches the previous one saw are reported under its case's name.
    fake_firmware &start_case(const std::string &label)
    {
        fake_firmware_finish();
        report_faults();
        fw = &fake_firmware_start();
        case_label = label;
        return *fw;
    }

private:
    std::string case_label;

    void report_faults()
    {
        for (const auto &f : fw->faults)
            ADD_FAILURE() << (case_label.empty() ? "" : case_label + ": ") << "firmware saw: " << f;
    }
};

#endif
