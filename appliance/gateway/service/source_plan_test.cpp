#include "appliance/gateway/service/source_plan.h"

#include <gmock/gmock.h>

namespace gateway {
namespace {

constexpr int port = 8550;

SourcePlan planned(std::string_view text, int highest = 0) {
    return planSources(sectionsIn(text), highest, port);
}

std::map<std::string, std::string> writes(const SourcePlan& plan) {
    std::map<std::string, std::string> all;
    for (const ParameterWrite& one : plan.missing)
        all[one.name] = one.value;
    return all;
}

std::vector<int> numbers(const SourcePlan& plan) {
    std::vector<int> all;
    for (const PlannedSource& source : plan.sources)
        all.push_back(source.camera.number);
    return all;
}

TEST(SourcePlan, AUrlAloneIsCompleted) {
    const SourcePlan plan =
        planned("[Encoder.Front]\nAddress = 1.2.3.4\n[Encoder.Back yard]\nURL = rtsp://camera/live\n");
    ASSERT_EQ(plan.sources.size(), 1U);
    EXPECT_EQ(plan.sources[0].index, 1);
    EXPECT_EQ(plan.sources[0].camera.name, "Back yard");
    const std::map<std::string, std::string> expected{
        {"Encoder.Back yard.Address", "127.0.0.1:8550"},   {"Encoder.Back yard.VideoSourceNumber", "1"},
        {"Encoder.Back yard.VideoSourceType", "rtsp-tcp"}, {"Encoder.Back yard.AutoEnabled", "yes"},
        {"Encoder.Back yard.ManualEnabled", "yes"},        {"Encoder.Back yard.DisplayTime", "10"},
        {"Encoder.Back yard.Resolution", "default"},       {"Encoder.Back yard.Compression", "default"}};
    EXPECT_EQ(writes(plan), expected);
    EXPECT_EQ(plan.highestNumber, 1);
}

TEST(SourcePlan, WhatIsThereStays) {
    const SourcePlan plan =
        planned("[Encoder.A]\nURL = http://camera/\nAddress = 127.0.0.1:8550\nVideoSourceNumber = 7\n"
                "VideoSourceType = mjpeg\nAutoEnabled = no\nManualEnabled = no\nDisplayTime = 3\n"
                "Resolution = CIF\nCompression = 30\n",
                7);
    EXPECT_THAT(plan.missing, testing::IsEmpty());
    EXPECT_EQ(numbers(plan), std::vector<int>{7});
    EXPECT_EQ(plan.highestNumber, 7);
}

TEST(SourcePlan, NumbersAreNeverGivenAgain) {
    EXPECT_EQ(numbers(planned("[Encoder.A]\nURL = rtsp://a\n", 3)), std::vector<int>{4});
    const SourcePlan plan =
        planned("[Encoder.A]\nURL = rtsp://a\n[Encoder.B]\nURL = rtsp://b\nVideoSourceNumber = 9\n"
                "[Encoder.C]\nURL = rtsp://c\nVideoSourceNumber = 9\n[Encoder.D]\nURL = "
                "rtsp://d\nVideoSourceNumber = x\n",
                3);
    EXPECT_THAT(numbers(plan), testing::ElementsAre(10, 9, 11, 12));
    EXPECT_EQ(plan.highestNumber, 12);
}

TEST(SourcePlan, CredentialsLeaveTheUrl) {
    const SourcePlan plan = planned("[Encoder.A]\nURL = rtsp://me:se%20cret@camera/x\n");
    EXPECT_EQ(writes(plan).at("Encoder.A.URL"), "rtsp://camera:554/x");
    EXPECT_EQ(writes(plan).at("Encoder.A.UserName"), "me");
    EXPECT_EQ(writes(plan).at("Encoder.A.Password"), "se cret");
    const SourcePlan own = planned("[Encoder.A]\nURL = rtsp://camera/x\nUserName = me\nPassword = secret\n");
    EXPECT_EQ(own.sources[0].camera.url.password, "secret");
    EXPECT_FALSE(writes(own).contains("Encoder.A.URL"));
}

TEST(SourcePlan, AnotherPortOfTheGatewayIsCorrectedAndAnotherAddressIsNot) {
    EXPECT_EQ(writes(planned("[Encoder.A]\nURL = rtsp://a\nAddress = 127.0.0.1:9\n")).at("Encoder.A.Address"),
              "127.0.0.1:8550");
    EXPECT_FALSE(
        writes(planned("[Encoder.A]\nURL = rtsp://a\nAddress = other:9\n")).contains("Encoder.A.Address"));
}

TEST(SourcePlan, ABadUrlIsASourceWithAMistake) {
    const SourcePlan plan = planned("[Encoder.A]\nURL = gopher://x\n");
    ASSERT_EQ(plan.sources.size(), 1U);
    EXPECT_NE(plan.sources[0].camera.mistake, "");
    EXPECT_EQ(writes(plan).at("Encoder.A.VideoSourceNumber"), "1");
}

TEST(SourcePlan, TheQualityChoosesBetweenMainAndSub) {
    const auto usesSub = [](const std::string& quality, bool smallScreen) {
        const std::string text =
            "[Encoder.A]\nURL = rtsp://a/main\nSubURL = rtsp://me:secret@a/sub\nQuality = " + quality + "\n";
        const SourcePlan plan = planSources(sectionsIn(text), 0, port, smallScreen);
        EXPECT_EQ(writes(plan).at("Encoder.A.SubURL"), "rtsp://a:554/sub");
        return plan.sources[0].camera.played().target == "/sub";
    };
    EXPECT_TRUE(usesSub("", true));
    EXPECT_FALSE(usesSub("", false));
    EXPECT_TRUE(usesSub("auto", true));
    EXPECT_TRUE(usesSub("sub", false));
    EXPECT_FALSE(usesSub("main", true));
}

TEST(SourcePlan, WhatAServerSendsCountsMoreThanItsUrl) {
    const auto type = [](const char* url, const std::string& present, const LearnedKinds& learned) {
        std::string text = std::string("[Encoder.A]\nURL = ") + url + "\n";
        text += present.empty() ? "" : "VideoSourceType = " + present + "\n";
        const auto written = writes(planSources(sectionsIn(text), 0, port, false, learned));
        const auto found = written.find("Encoder.A.VideoSourceType");
        return found == written.end() ? present : found->second;
    };
    const LearnedKinds video{{"http://a:80/live", false}, {"http://a:80/clip.mp4", false}};
    const LearnedKinds pictures{{"http://a:80/live", true}, {"http://a:80/clip.mp4", true}};
    EXPECT_EQ(type("http://a/live", "", {}), "mjpeg");
    EXPECT_EQ(type("http://a/live", "rtsp-tcp", {}), "rtsp-tcp"); // learned before a restart
    EXPECT_EQ(type("http://a/live", "", video), "rtsp-tcp");
    EXPECT_EQ(type("http://a/live", "rtsp-tcp", pictures), "mjpeg");
    EXPECT_EQ(type("http://a/clip.mp4", "", {}), "rtsp-tcp");
    EXPECT_EQ(type("http://a/clip.mp4", "mjpeg", {}), "rtsp-tcp");
    EXPECT_EQ(type("http://a/clip.mp4", "rtsp-tcp", pictures), "mjpeg");
    EXPECT_EQ(type("http://a/live", "rtsp-udp", pictures), "rtsp-udp"); // a person's own
}

TEST(SourcePlan, ASubStreamThatCannotBeUsedCountsOnlyWhereItIsWanted) {
    for (const char* bad : {"gopher://a/sub", "http://a/sub"}) {
        const std::string text = std::string("[Encoder.A]\nURL = rtsp://a/main\nSubURL = ") + bad + "\n";
        const SourcePlan plan = planSources(sectionsIn(text), 0, port, true);
        EXPECT_EQ(plan.sources[0].camera.mistake, "");
        EXPECT_EQ(plan.sources[0].camera.played().target, "/main");
        const SourcePlan wanted = planSources(sectionsIn(text + "Quality = sub\n"), 0, port, true);
        EXPECT_THAT(wanted.sources[0].camera.mistake, testing::StartsWith("SubURL: "));
    }
}

TEST(SourcePlan, SectionsAreCountedAsTheLibraryDoes) {
    const auto sections = sectionsIn(
        "[encoder.A]\nurl = 1\n[Encoder.B]\n[Encoder.a]\nPTZ = 2\n[Encoder]\n[Decoder]\nURL = x\n");
    ASSERT_EQ(sections.size(), 2U);
    EXPECT_EQ(sections[0].keys.at("URL"), "1");
    EXPECT_EQ(sections[0].keys.at("ptz"), "2");
}

} // namespace
} // namespace gateway
