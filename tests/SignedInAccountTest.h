#pragma once

#include "AccountSandbox.h"
#include "TeskIdAccessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

/** A signed-in accessor against a fresh sandbox server, with a private token folder. */
class SignedInAccountTest : public ::testing::Test
{
protected:
    TestSupport::TemporaryDir home;
    TestSupport::ScopedEnv config{ "XDG_CONFIG_HOME", home.get().getFullPathName() };
    AccountSandbox sandbox;
    tesk::lumisto::authorizer::TeskIdAccessor accessor;

    void SetUp() override
    {
        ASSERT_TRUE (sandbox.signIn (accessor));
        sandbox.reset();
    }
};
