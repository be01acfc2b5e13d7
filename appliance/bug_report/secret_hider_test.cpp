#include "appliance/bug_report/secret_hider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using bug_report::SecretHider;
using testing::HasSubstr;
using testing::Not;

constexpr const char* parameters =
    "[Decoder]\nAutoConnect = yes\n"
    "[Encoder.Front door]\nUserName = viewer\nPassword = s e\"cr%t\n"
    "[Encoder.Yard]\nURL = rtsp://operator:p%40ss%2Fword@camera/a?token=abc123def\n"
    "# Password = older\n"
    "[Mqtt]\npassword = tiny\n";

TEST(SecretHider, HidesAPasswordWhereverItIs) {
    const SecretHider hider(parameters);
    EXPECT_EQ(hider.hidden("a line with s e\"cr%t in it"), "a line with *** in it");
    EXPECT_EQ(hider.hidden("xxtinyxx and tiny"), "xx***xx and ***");
}

TEST(SecretHider, HidesItInEveryForm) {
    const SecretHider hider(parameters);
    EXPECT_EQ(hider.hidden("GET /?p=s%20e%22cr%25t HTTP/1.1"), "GET /?p=*** HTTP/1.1");
    EXPECT_EQ(hider.hidden(R"({"value":"s e\"cr%t"})"), R"({"value":"***"})");
    EXPECT_EQ(hider.hidden("Authorization: Basic dmlld2VyOnMgZSJjciV0"), "Authorization: Basic ***")
        << "viewer and the password in Base64";
}

TEST(SecretHider, KnowsThePasswordsOfUrls) {
    const SecretHider hider(parameters);
    EXPECT_EQ(hider.hidden("p%40ss%2Fword"), "***");
    EXPECT_EQ(hider.hidden("p@ss/word"), "***");
    EXPECT_EQ(hider.hidden("the token abc123def"), "the token ***");
    EXPECT_EQ(hider.hidden("Basic b3BlcmF0b3I6cEBzcy93b3Jk"), "Basic ***");
    EXPECT_EQ(hider.hidden("rtsp://a:unknown@elsewhere/x"), "rtsp://a:***@elsewhere/x");
}

TEST(SecretHider, AShortOneIsAWholeWord) {
    const SecretHider hider("[Encoder.A]\nPassword = ab\n");
    EXPECT_EQ(hider.hidden("ab, cab, about, (ab) ab_"), "***, cab, about, (***) ab_");
}

TEST(SecretHider, ALongOneWithAShortOneInItIsHiddenWhole) {
    const SecretHider hider("[Encoder.A]\nPassword = door\n[Encoder.B]\nPassword = frontdoor5\n");
    EXPECT_EQ(hider.hidden("frontdoor5 door"), "*** ***");
}

TEST(SecretHider, WithoutPasswordsATextStays) {
    const SecretHider hider("[Encoder.A]\nPassword =\nUserName = viewer\n");
    EXPECT_EQ(hider.hidden("viewer: nothing to hide"), "viewer: nothing to hide");
}

TEST(SecretHider, AConfigurationKeepsEverythingElse) {
    const std::string text = SecretHider::withoutPasswords(parameters);
    EXPECT_THAT(text, HasSubstr("[Encoder.Front door]\nUserName = viewer\nPassword = ***\n"));
    EXPECT_THAT(text, HasSubstr("URL = rtsp://operator:***@camera/a?token=***\n"));
    EXPECT_THAT(text, HasSubstr("[Decoder]\nAutoConnect = yes\n"));
    EXPECT_THAT(text, Not(HasSubstr("older"))) << "a password in a comment";
}

TEST(SecretHider, AConfigurationSaysWhatCantBeRead) {
    EXPECT_THAT(SecretHider::withoutPasswords("[Encoder.A]\nno equals sign\n"),
                HasSubstr("(line 2 can't be read"));
}

} // namespace
