#include "appliance/input/web_access.h"

#include "appliance/input/av_objects.h"

#include <cerrno>
#include <gmock/gmock.h>

namespace input {
namespace {

using testing::HasSubstr;
using testing::Not;

WebAccess accessTo(const std::string& url, const std::string& user = {}, const std::string& password = {}) {
    return WebAccess({.kind = Kind::web,
                      .place = url,
                      .password = password,
                      .codec = {},
                      .user = user,
                      .form = webFormOf(url)});
}

TEST(WebAccess, CredentialsAreInTheUrlForLibavOnly) {
    const WebAccess access = accessTo("http://camera:80/a.mp4", "me@home", "p:w/x");
    EXPECT_EQ(access.url(), "http://me%40home:p%3Aw%2Fx@camera:80/a.mp4");
    EXPECT_EQ(access.place(), "camera:80");
    EXPECT_THAT(access.reasonFor(AVERROR(EIO), false, false), Not(HasSubstr("home")));
    EXPECT_EQ(accessTo("https://[::1]:443/a.sdp").url(), "https://[::1]:443/a.sdp");
    EXPECT_EQ(accessTo("https://[::1]:443/a.sdp").place(), "[::1]:443");
}

TEST(WebAccess, NothingFromTheNetworkMayOpenFiles) {
    for (const char* url : {"http://h:1/a.sdp", "http://h:1/a.m3u8", "http://h:1/a.mp4"}) {
        EXPECT_THAT(accessTo(url).protocols(), Not(HasSubstr("file"))) << url;
        EXPECT_THAT(accessTo(url).formats(), Not(HasSubstr("concat"))) << url;
    }
    EXPECT_THAT(accessTo("http://h:1/a.mp4").protocols(), Not(HasSubstr("udp")));
    EXPECT_THAT(accessTo("http://h:1/a.mp4").formats(), Not(HasSubstr("hls")));
    EXPECT_STREQ(accessTo("http://h:1/a.sdp").formats(), "sdp");
}

TEST(WebAccess, CertificatesAreCheckedUnlessTheSettingsSayNo) {
    Request request{.kind = Kind::web, .place = "https://h:1/a.mp4", .password = {}};
    EXPECT_EQ(WebAccess(request).connectionOptions().at("tls_verify"), "1");
    EXPECT_FALSE(WebAccess(request).connectionOptions().contains("ca_file"));
    request.authorities = "/etc/own.pem";
    EXPECT_EQ(WebAccess(request).connectionOptions().at("ca_file"), "/etc/own.pem");
    request.verified = false;
    EXPECT_EQ(WebAccess(request).connectionOptions().at("tls_verify"), "0");
}

TEST(WebAccess, AnUnknownNameIsNamed) {
    EXPECT_EQ(accessTo("http://camera.invalid:80/a.mp4").whyNoAddress(),
              "the name camera.invalid is unknown");
    for (const char* url :
         {"http://127.0.0.1:80/a.mp4", "https://[::1]:443/a.sdp", "http://localhost:1/a.mp4"})
        EXPECT_EQ(accessTo(url).whyNoAddress(), "") << url;
}

TEST(WebAccess, ReasonsSayWhatIsWrong) {
    const WebAccess access = accessTo("http://h:1/a.sdp");
    EXPECT_EQ(access.reasonFor(AVERROR_HTTP_UNAUTHORIZED, false, false),
              "h:1 asks for a user name and a password");
    EXPECT_EQ(accessTo("http://h:1/a.sdp", "me").reasonFor(AVERROR_HTTP_UNAUTHORIZED, false, false),
              "h:1 refuses the user name or password");
    EXPECT_EQ(access.reasonFor(AVERROR(ECONNREFUSED), false, false), "h:1 refuses connections");
    EXPECT_EQ(access.reasonFor(AVERROR_EXIT, true, false), "h:1 does not answer");
    EXPECT_THAT(access.reasonFor(AVERROR_EXIT, true, true), HasSubstr("no packets come"));
    EXPECT_THAT(accessTo("https://h:1/a.sdp").reasonFor(AVERROR(EIO), false, false),
                HasSubstr("certificate"));
    EXPECT_EQ(access.reasonFor(AVERROR_INVALIDDATA, false, true), "what h:1 sends can't be read as video");
    EXPECT_TRUE(WebAccess::isOtherForm(AVERROR_INVALIDDATA));
    EXPECT_FALSE(WebAccess::isOtherForm(AVERROR_HTTP_NOT_FOUND));
}

} // namespace
} // namespace input
