#pragma once
// For a test program whose addresses must all be usable whatever the machine has. The driver's lookup
// (getaddrinfo with AI_ADDRCONFIG) refuses an address of a family of which the machine has only loopback
// when it has an address of the other family. Including this header moves the program, before main and
// while it has one thread, into a network namespace of its own with loopback alone, where every address is
// taken, ::1 and 127.0.0.1 alike; every test of a program that could not move fails with the reason.
// Include it in one file of the program.

#include "NetworkNamespace.h"

#include <gtest/gtest.h>
#include <string>

namespace kelvaro::dbtest::loopback_alone {

inline const std::string Failure = EnterNamespaces(nullptr, 0);

class TEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(Failure, "") << "the test needs a network namespace of its own"; }
};

[[maybe_unused]] inline ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new TEnvironment);

} // namespace kelvaro::dbtest::loopback_alone
