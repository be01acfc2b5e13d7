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

TEST(CameraUrl, FilesAndCamerasAtThisMachine) {
    for (const char* text : {"/media/my%20clip.mp4", "file:///media/my%2520clip.mp4"}) {
        const CameraUrl url = read(text);
        EXPECT_EQ(url.scheme, Scheme::file) << text;
        EXPECT_EQ(url.target, "/media/my%20clip.mp4");
        EXPECT_EQ(url.text(), "file:///media/my%2520clip.mp4");
    }
    EXPECT_EQ(read("/a b#c?.mp4").text(), "file:///a%20b%23c%3F.mp4");
    EXPECT_EQ(read(read("/a b#c?.mp4").text()).target, "/a b#c?.mp4");
    EXPECT_EQ(read("file:/clip.mp4").target, "/clip.mp4");
    EXPECT_EQ(read("file://localhost/clip.mp4").target, "/clip.mp4");
    EXPECT_EQ(read("/dev/video0").scheme, Scheme::device);
    EXPECT_EQ(read("file:///dev/video0").text(), "/dev/video0");
    EXPECT_EQ(read("/dev/video0").place(), "/dev/video0");
}

TEST(CameraUrl, OverHttpTheEndingTellsMotionJpegFromTheRest) {
    EXPECT_TRUE(read("http://camera/video.mjpg").isMotionJpeg());
    EXPECT_TRUE(read("https://camera").isMotionJpeg());
    EXPECT_FALSE(read("https://camera/live/index.m3u8?token=x").isMotionJpeg());
    EXPECT_FALSE(read("http://camera/camera.sdp").isMotionJpeg());
    EXPECT_FALSE(read("rtsp://camera/x").isMotionJpeg());
    EXPECT_FALSE(read("/media/clip.mp4").isMotionJpeg());
}

TEST(CameraUrl, SrtKeepsItsOptionsAndGivesItsPassphraseAway) {
    const CameraUrl url = read("srt://camera:9000?latency=200&passphrase=ten%20letters&mode=caller");
    EXPECT_EQ(url.password, "ten letters");
    EXPECT_EQ(url.user, "");
    EXPECT_EQ(url.text(), "srt://camera:9000/?latency=200&mode=caller");
    EXPECT_EQ(read(url.text()).text(), url.text());
    EXPECT_EQ(read("srt://camera:9000?passphrase=x").text(), "srt://camera:9000/");
    EXPECT_EQ(read("srt://camera:9000").text(), "srt://camera:9000/");
}

TEST(CameraUrl, MistakesNeverQuoteTheUrl) {
    for (const char* text :
         {"", "camera", "ftp://u:secret@camera", "rtsp://", "rtsp://u:secret@", "rtsp://u:secret@h:0/",
          "rtsp://h:x/", "rtsp://h:70000/", "rtsp://[::1/", "rtsp://u:secret@h/a b", "rtsp://h/\n",
          "srt://u:secret@h", "srt://u:secret@h:9000", "srt://h?passphrase=secret", "file://host/clip.mp4",
          "file://", "/media/", "file:///a%0asecret"}) {
        EXPECT_NE(mistake(text), "") << text;
        EXPECT_THAT(mistake(text), testing::Not(testing::HasSubstr("secret")));
    }
    EXPECT_NE(mistake("rtsp://h/" + std::string(3000, 'x')), "");
}

} // namespace
} // namespace gateway
