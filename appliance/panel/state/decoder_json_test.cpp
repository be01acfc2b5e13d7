#include "appliance/panel/state/decoder_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace panel {
namespace {

constexpr std::int64_t second = 1'000'000;

DecoderStatus playing() {
    DecoderStatus status;
    status.supervisorPid = 10;
    status.connected = true;
    status.wanted = true;
    status.mode = "auto";
    status.configuredMode = "auto";
    status.currentSource = 1;
    status.sourceName = "Yard";
    status.sourceAddress = "10.0.0.7";
    status.picture = ::Picture{.number = 9, .time = second, .source = 1, .playerPid = 11, .blanked = false};
    return status;
}

StatusContext shownFor(std::int64_t seconds) {
    StatusContext context;
    context.now = (100 + seconds) * second;
    context.shownSince = 100 * second;
    context.shownSinceText = "2026-11-22T10:00:00.000+01:00";
    context.shownSource = 1;
    context.displayTime = 10;
    return context;
}

TEST(DecoderJson, TheActivityFollowsWhatTheDecoderSays) {
    DecoderStatus status = playing();
    EXPECT_EQ(activityOf(status), "playing");
    status.osd[1] = "Sequence paused";
    EXPECT_EQ(activityOf(status), "paused");
    status.osd[0] = "Automatically detecting encoder and connection type for 10.0.0.7";
    EXPECT_EQ(activityOf(status), "detecting");
    status.osd[0] = "No connection to encoder Yard(10.0.0.7)";
    EXPECT_EQ(activityOf(status), "noConnection");
    status = playing();
    status.picture->blanked = true;
    EXPECT_EQ(activityOf(status), "waiting");
    status.connected = false;
    EXPECT_EQ(activityOf(status), "locked");
    status.wanted = false;
    EXPECT_EQ(activityOf(status), "disconnected");
    status.supervisorPid = -1;
    EXPECT_EQ(activityOf(status), "stopped");
}

TEST(DecoderJson, CountsDownInAutomaticModeOnly) {
    DecoderStatus status = playing();
    EXPECT_EQ(secondsLeft(status, shownFor(4)), 6.0);
    EXPECT_EQ(secondsLeft(status, shownFor(40)), 0.0);
    status.mode = "manual";
    EXPECT_EQ(secondsLeft(status, shownFor(4)), std::nullopt);
}

TEST(DecoderJson, DoesNotCountDuringAPauseAndBeforeThePicture) {
    DecoderStatus status = playing();
    status.osd[1] = "Sequence paused";
    EXPECT_EQ(secondsLeft(status, shownFor(4)), std::nullopt);
    StatusContext other = shownFor(4);
    other.shownSource = 0; // the picture is still of the source before
    EXPECT_EQ(secondsLeft(playing(), other), std::nullopt);
    other = shownFor(4);
    other.displayTime = 0;
    EXPECT_EQ(secondsLeft(playing(), other), std::nullopt);
}

TEST(DecoderJson, EqualStatesAreEqualWhateverTheTime) {
    DecoderStatus status = playing();
    const nlohmann::json before = statusObject(status, shownFor(1));
    status.picture->number = 10;
    status.picture->time = 2 * second;
    EXPECT_EQ(comparableStatus(before), comparableStatus(statusObject(status, shownFor(2))));
    status.picture->blanked = true;
    EXPECT_NE(comparableStatus(before), comparableStatus(statusObject(status, shownFor(2))));
}

SourceReport yard() {
    SourceReport source;
    source.index = 1;
    source.name = "Yard";
    source.address = "127.0.0.1:8550";
    source.status = {{"ErrorCode", "32"}, {"Model", "<b>M</b>"}, {"VideoSourceType", "rtsp-tcp"}};
    source.configured = {{"URL", "rtsp://viewer:s3cret@10.0.0.7/a"},
                         {"Password", "***"},
                         {"displaytime", "7"},
                         {"AutoEnabled", "yes"}};
    return source;
}

TEST(DecoderJson, ASourceHasWhatThePageShows) {
    const nlohmann::json source = sourceObject(yard(), true, [](const std::string&) { return std::nullopt; });
    EXPECT_EQ(source["error"]["code"], "32");
    EXPECT_FALSE(source["error"]["text"].get<std::string>().empty());
    EXPECT_EQ(source["displayTime"], 7);
    EXPECT_EQ(source["autoEnabled"], true);
    EXPECT_EQ(source["manualEnabled"], false);
    EXPECT_EQ(source["still"], nullptr);
    EXPECT_EQ(source["model"], "<b>M</b>") << "the page shows it as a text";
    EXPECT_EQ(source.dump().find("s3cret"), std::string::npos);
}

TEST(DecoderJson, AStillHasAnAddressOfItsOwn) {
    const auto still = [](const std::string& name) { return StillInfo{"k" + name, "now"}; };
    EXPECT_EQ(sourceObject(yard(), true, still)["still"], "/api/v1/sources/1/still.jpg?kYard");
}

} // namespace
} // namespace panel
