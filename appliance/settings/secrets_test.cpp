#include "appliance/settings/secrets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(Secrets, NamesOfParameters) {
    EXPECT_TRUE(isSecretName("Encoder.Front door.Password"));
    EXPECT_TRUE(isSecretName("encoder.yard.PASSWORD"));
    EXPECT_FALSE(isSecretName("Encoder.Password.Address"));
    EXPECT_FALSE(isSecretName("Decoder.SequenceMode"));
}

TEST(Secrets, ThePasswordOfAUrlIsHidden) {
    EXPECT_EQ(withoutSecrets("rtsp://viewer:s3cret@10.0.0.7/a"), "rtsp://viewer:***@10.0.0.7/a");
    EXPECT_EQ(withoutSecrets("rtsp://viewer:s3@cret@10.0.0.7/a"), "rtsp://viewer:***@10.0.0.7/a");
    EXPECT_EQ(withoutSecrets("rtsp://viewer@10.0.0.7:554/a:b@c"), "rtsp://viewer@10.0.0.7:554/a:b@c");
    EXPECT_EQ(withoutSecrets("rtsp://10.0.0.7:554/a"), "rtsp://10.0.0.7:554/a");
    EXPECT_EQ(withoutSecrets("rtsp://a:b@c"), "rtsp://a:***@c");
}

TEST(Secrets, SoAreItsOptions) {
    EXPECT_EQ(withoutSecrets("srt://h:1?mode=caller&passphrase=s3cret&x=1"),
              "srt://h:1?mode=caller&passphrase=***&x=1");
    EXPECT_EQ(withoutSecrets("http://h/v?USER=u&PWD=s3cret"), "http://h/v?USER=u&PWD=***");
    EXPECT_EQ(withoutSecrets("http://h/v?channel=1#token=s3cret"), "http://h/v?channel=1#token=***");
}

TEST(Secrets, TextsWithUrlsKeepTheRest) {
    EXPECT_EQ(withoutSecrets("no :// here"), "no :// here");
    EXPECT_EQ(withoutSecrets("GET http://a:b@h/ then \"http://c:d@h/\" end"),
              "GET http://a:***@h/ then \"http://c:***@h/\" end");
    EXPECT_EQ(withoutSecrets(""), "");
}

TEST(Secrets, AreHiddenInsideOfJson) {
    nlohmann::json value{{"a", {{"Password", "s3cret"}, {"password", ""}}},
                         {"list", {"rtsp://u:s3cret@h/", 3, nullptr, {{"URL", "rtsp://u:s3cret@h/"}}}}};
    hideSecrets(value);
    EXPECT_EQ(value.dump().find("s3cret"), std::string::npos) << value.dump();
    EXPECT_EQ(value["a"]["password"], "") << "there is none, and that may be seen";
    EXPECT_EQ(value["a"]["Password"], "***");
}

} // namespace
