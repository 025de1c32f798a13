// A GoogleTest fixture that runs each test against a fresh fake firmware
// and fails it when the firmware saw a contract breach (a free of unknown
// memory, a close of an event that is not open, a file left open...).
#ifndef TESTS_HOST_FIRMWARE_FIXTURE_H
#define TESTS_HOST_FIRMWARE_FIXTURE_H

#include <gtest/gtest.h>

#include "support/fake_firmware.h"

class firmware_test : public ::testing::Test {
protected:
    fake_firmware *fw = nullptr;

    void SetUp() override { fw = &fake_firmware_start(); }

    void TearDown() override
    {
        fake_firmware_finish();
        for (const auto &f : fw->faults)
            ADD_FAILURE() << "firmware saw: " << f;
        fake_firmware_stop();
    }
};

#endif
