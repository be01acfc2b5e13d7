#include "appliance/encoder/pictures/gst_source.h"

#include "appliance/encoder/base/gstreamer.h"
#include "appliance/encoder/testing/test_client.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A file with one second of video.
class Clip {
public:
    Clip()
        : name_(std::filesystem::temp_directory_path() /
                ("encoder-clip-" + std::to_string(getpid()) + ".avi")) {
        startGStreamer();
        const std::string text =
            "videotestsrc num-buffers=25 pattern=white ! video/x-raw,width=320,height=240,"
            "framerate=25/1 ! jpegenc ! avimux ! filesink location=" +
            name_;
        GstElement* pipeline = gst_parse_launch(text.c_str(), nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* end = gst_bus_timed_pop_filtered(
            bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        EXPECT_TRUE(end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS);
        gst_message_unref(end);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    ~Clip() { std::filesystem::remove(name_); }
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

} // namespace

TEST(GstSource, PlaysAFileInALoop) {
    const Clip clip;
    GstSource source({clip.name(), 160, 120, 60, std::nullopt});
    Subscription pictures(source);
    PicturePtr last = pictures.next(std::chrono::seconds(10));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->width, 160);
    EXPECT_EQ(last->height, 120);
    EXPECT_GT(last->row(60)[80 * 4], 200) << "the clip is white";
    while (last && last->number < 60) // more than two rounds
        last = pictures.next(std::chrono::seconds(10));
    EXPECT_TRUE(last);
}

TEST(GstSource, DrawsTheMarkOnRequest) {
    const Clip clip;
    const TestEncoder encoder({"--input", clip.name(), "--mark-all", "--mark", "77"});
    const ClientReply reply = get(encoder.http(), "/vexo-cgi/jpg/image.cgi");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(lookAt(reply.body).mark.value().source, 77);
}

TEST(GstSource, IsAGatewayForACameraOnTheNetwork) {
    const TestEncoder camera({"--mark", "42", "--width", "320", "--height", "240"});
    const TestEncoder gateway(
        {"--input", "http://127.0.0.1:" + std::to_string(camera.http()) + "/vexo-cgi/mjpg/video.cgi"});
    std::optional<FrameMark> first;
    for (int i = 0; i < 3 && !first; ++i) // 503 if the camera takes more than five seconds
        if (const ClientReply reply = get(gateway.http(), "/vexo-cgi/jpg/image.cgi"); reply.status == 200)
            first = lookAt(reply.body).mark;
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->source, 42);
    Client client(gateway.http());
    client.send("GET /vexo-cgi/mjpg/video.cgi HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readHead().status, 200);
    FrameMark last = lookAt(nextPart(client).value()).mark.value(); // may be the same picture as above
    EXPECT_GE(last.counter, first->counter);
    for (int i = 0; i < 5; ++i) {
        const auto mark = lookAt(nextPart(client).value()).mark;
        ASSERT_TRUE(mark.has_value());
        EXPECT_GT(mark->counter, last.counter);
        last = *mark;
    }
}

TEST(GstSource, AMissingCameraGivesNoPicture) {
    GstSource source({"http://127.0.0.1:1/nothing", 160, 120, 25, std::nullopt});
    Subscription pictures(source);
    EXPECT_FALSE(pictures.next(std::chrono::milliseconds(300)));
}

TEST(GstSource, MistakesAreFoundBeforehandAndPasswordsAreNotShown) {
    EXPECT_EQ(GstSource::mistakeIn("/no/such/file"), "there is no file '/no/such/file'");
    EXPECT_EQ(GstSource::mistakeIn("rtsp://u:p@127.0.0.1/x"), "");
    const std::string mistake = GstSource::mistakeIn("1bad://user:secret@host/x");
    EXPECT_THAT(mistake, testing::HasSubstr("is not a URL"));
    EXPECT_THAT(mistake, testing::Not(testing::HasSubstr("secret")));
}
