#include "appliance/discovery/web_address.h"

#include <gtest/gtest.h>

namespace {

std::string service(const std::string& text) {
    const auto address = readServiceUrl(text);
    return address ? address->url() : "refused";
}

std::string stream(const std::string& text) {
    const auto address = readStreamUrl(text);
    return address ? address->url() : "refused";
}

// 192.168.1.9/24
const LocalNetwork network{"eth0", 2, 0xc0a80109, 0xffffff00};
constexpr std::uint32_t sender = 0xc0a80114; // 192.168.1.20

std::string chosen(const std::vector<std::string>& named) {
    const ChosenAddress result = chooseAddress(named, sender, network);
    return result.address ? result.address->url() : result.problem;
}

TEST(WebAddress, PartsAreRead) {
    const auto address = readServiceUrl("http://192.168.1.20:8080/onvif/device_service?x=1");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->host, "192.168.1.20");
    EXPECT_EQ(address->port, 8080);
    EXPECT_EQ(address->path, "/onvif/device_service?x=1");
    EXPECT_EQ(address->hostAndPort(), "192.168.1.20:8080");
}

TEST(WebAddress, UserAndPasswordAreDropped) {
    EXPECT_EQ(stream("rtsp://viewer:s3cret@10.0.0.5:554/live?a=b"), "rtsp://10.0.0.5:554/live?a=b");
}

TEST(WebAddress, OnlyKnownSchemesAreTaken) {
    EXPECT_EQ(service("rtsp://10.0.0.5/"), "refused");
    EXPECT_EQ(service("file:/etc/passwd"), "refused");
    EXPECT_EQ(service("gopher://10.0.0.5/"), "refused");
    EXPECT_EQ(stream("file:/etc/passwd"), "refused");
    EXPECT_EQ(stream("rtsps://10.0.0.5/1"), "rtsps://10.0.0.5/1");
    EXPECT_EQ(stream("http://10.0.0.5/1"), "http://10.0.0.5/1");
}

TEST(WebAddress, OtherTextIsRefused) {
    for (const char* text : {"", "hello", "http://", "http://a b/", "http://10.0.0.5/\x1b[2J",
                             "http://10.0.0.5/\n", "http://10.0.0.5:99999/", "http://\xc3\xa9/"}) {
        EXPECT_EQ(service(text), "refused") << text;
    }
    EXPECT_EQ(service("http://10.0.0.5/" + std::string(maxUrlBytes, 'x')), "refused");
}

TEST(WebAddress, Ipv6KeepsItsBrackets) {
    const auto address = readServiceUrl("http://[fe80::1]:81/x");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->host, "fe80::1");
    EXPECT_EQ(address->url(), "http://[fe80::1]:81/x");
}

TEST(WebAddress, NumbersOfAddressesAreRead) {
    EXPECT_EQ(ipv4Of("192.168.1.20"), sender);
    EXPECT_EQ(ipv4Text(sender), "192.168.1.20");
    EXPECT_FALSE(ipv4Of("192.168.1"));
    EXPECT_FALSE(ipv4Of("camera"));
}

TEST(ChosenAddress, SenderIsPreferred) {
    EXPECT_EQ(chosen({"http://10.9.9.9/x", "http://192.168.1.21/y", "http://192.168.1.20:81/z"}),
              "http://192.168.1.20:81/z");
}

TEST(ChosenAddress, NeighbourInTheSameNetworkIsUsed) {
    EXPECT_EQ(chosen({"http://192.168.1.21/y"}), "http://192.168.1.21/y");
}

TEST(ChosenAddress, AnotherNetworkIsTold) {
    EXPECT_EQ(chosen({"http://10.9.9.9:81/x"}), "it names an address in another network: 10.9.9.9:81");
    EXPECT_EQ(chosen({"http://[2001:db8::1]/x"}), "it names an address in another network: [2001:db8::1]");
    EXPECT_EQ(chosen({"http://127.0.0.1/x"}), "it names an address in another network: 127.0.0.1");
}

TEST(ChosenAddress, HostNameIsReplacedByTheSender) {
    EXPECT_EQ(chosen({"http://camera.example:81/x"}), "http://192.168.1.20:81/x");
}

TEST(ChosenAddress, NoUrlIsTold) {
    EXPECT_EQ(chosen({}), "it names no address that can be used");
    EXPECT_EQ(chosen({"ftp://192.168.1.20/", "x"}), "it names no address that can be used");
}

} // namespace
