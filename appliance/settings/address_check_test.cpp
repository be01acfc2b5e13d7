#include "appliance/settings/address_check.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressCheck, HostsWithAndWithoutPortAreAccepted) {
    for (const char* address :
         {"camera", "10.0.0.7", "camera:8080", "10.0.0.7:1", "10.0.0.7:65535", "[fe80::1]:80", "fe80::1"}) {
        EXPECT_EQ(addressMistake(address), "") << address;
    }
}

TEST(AddressCheck, EachMistakeIsNamedWithTheRightForm) {
    const std::vector<std::pair<const char*, const char*>> all{
        {"http://camera:8080/", "has a scheme; write \"camera:8080\""},
        {"rtsp://root:pass@10.0.0.7/axis?x=1", "has a scheme; write \"10.0.0.7\""},
        {"root:pass@10.0.0.7",
         "has a user name; UserName and Password are keys of their own; write \"10.0.0.7\""},
        {"camera/view", "has a path; write \"camera\""},
        {"camera:65536",
         "can't be read: the port is not a number from 1 to 65535; write host or host:port, as in "
         "camera:8080"},
        {"camera:0",
         "can't be read: the port is not a number from 1 to 65535; write host or host:port, as in "
         "camera:8080"},
        {"camera # front", "has a blank; write host or host:port, as in camera:8080"},
        {"http://", "has a scheme; write host or host:port, as in camera:8080"},
        {"a:b:c",
         "can't be read: it is neither host:port nor IPv6; write host or host:port, as in camera:8080"},
    };
    for (const auto& [address, mistake] : all) {
        EXPECT_EQ(addressMistake(address), mistake) << address;
    }
}

} // namespace
