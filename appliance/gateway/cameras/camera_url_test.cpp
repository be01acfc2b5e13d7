#include "appliance/gateway/cameras/camera_url.h"

#include <gmock/gmock.h>

namespace gateway {
namespace {

CameraUrl read(const std::string& text) {
    CameraUrl url;
    EXPECT_EQ(readCameraUrl(text, url), "") << text;
    return url;
}

std::string mistake(const std::string& text) {
    CameraUrl url;
    return readCameraUrl(text, url);
}

TEST(CameraUrl, PartsAndUsualPorts) {
    const CameraUrl url = read("rtsp://camera:8554/live/1?x=2#there");
    EXPECT_EQ(url.host, "camera");
    EXPECT_EQ(url.port, 8554);
    EXPECT_EQ(url.target, "/live/1?x=2");
    EXPECT_EQ(url.text(), "rtsp://camera:8554/live/1?x=2");
    EXPECT_EQ(read("RTSP://camera").port, 554);
    EXPECT_EQ(read("rtsps://camera").port, 322);
    EXPECT_EQ(read("http://camera").port, 80);
    EXPECT_EQ(read("https://camera").port, 443);
    EXPECT_EQ(read("http://camera?a=b").target, "/?a=b");
    EXPECT_EQ(read("rtsp://[fe80::1]:99/x").host, "fe80::1");
    EXPECT_EQ(read("rtsp://[fe80::1]:99/x").text(), "rtsp://[fe80::1]:99/x");
}

TEST(CameraUrl, CredentialsAreTakenOut) {
    const CameraUrl url = read("rtsp://me:p%40ss%3aword@camera/live");
    EXPECT_EQ(url.user, "me");
    EXPECT_EQ(url.password, "p@ss:word");
    EXPECT_EQ(url.text(), "rtsp://camera:554/live");
    EXPECT_EQ(read("rtsp://me:a@b@camera/").password, "a@b");
    EXPECT_EQ(read("rtsp://me@camera/").password, "");
    EXPECT_EQ(read("rtsp://me:100%@camera/").password, "100%");
}

TEST(CameraUrl, MistakesNeverQuoteTheUrl) {
    for (const char* text :
         {"", "camera", "ftp://u:secret@camera", "rtsp://", "rtsp://u:secret@", "rtsp://u:secret@h:0/",
          "rtsp://h:x/", "rtsp://h:70000/", "rtsp://[::1/", "rtsp://u:secret@h/a b", "rtsp://h/\n",
          "srt://u:secret@h", "/dev/video0", "file:/clip.mp4", "/clip.mp4"}) {
        EXPECT_NE(mistake(text), "") << text;
        EXPECT_THAT(mistake(text), testing::Not(testing::HasSubstr("secret")));
    }
    EXPECT_NE(mistake("rtsp://h/" + std::string(3000, 'x')), "");
}

} // namespace
} // namespace gateway
