#include "detect/trace.h"

#include "detect/detection_state.h"
#include "tests/fakes/fake_libcommon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class DetectionTrace : public testing::Test {
protected:
    DetectionTrace() {
        fake::reset();
        fake::now = 5'000'000;
        entry_.address = "10.0.0.9:8080";
        entry_.userName = "operator";
        entry_.password = "secret";
        entry_.sourceNumber = 2;
        detect::state.timeoutSeconds = 7;
    }

    SourceEntry entry_;
};

TEST_F(DetectionTrace, BeginsWithWhatIsDetectedAndEndsWithItsOutcome) {
    entry_.configuredType = TYPE_RTSP_TCP;
    detect::beginTrace(entry_);
    fake::now += 12'345;
    EXPECT_EQ(
        detect::finishTrace("error 11"),
        "detection of 10.0.0.9:8080, source 2, configured type rtsp-tcp, timeout 7 s\nend 12.3 error 11\n");
}

TEST_F(DetectionTrace, StepHasItsBeginningAndItsDuration) {
    detect::beginTrace(entry_);
    fake::now += 1'000;
    detect::TraceStep step("GET /x");
    fake::now += 20'500;
    step.answered("1 byte");
    detect::traceDecision("kind 1: it answered");
    EXPECT_THAT(detect::finishTrace("accepted"),
                EndsWith("s\n1.0 20.5 GET /x -> 1 byte\n= kind 1: it answered\nend 21.5 accepted\n"));
}

TEST_F(DetectionTrace, NextDetectionForgetsTheEarlierOne) {
    detect::beginTrace(entry_);
    detect::traceDecision("old");
    detect::beginTrace(entry_);
    EXPECT_THAT(detect::finishTrace("accepted"), Not(HasSubstr("old")));
}

TEST_F(DetectionTrace, QuotedTextIsOneLineOfPlainCharacters) {
    detect::beginTrace(entry_);
    EXPECT_EQ(detect::quoted("plain"), "\"plain\"");
    EXPECT_EQ(detect::quoted("say \"x\\y\"\r\n\t\xff"), R"("say \"x\\y\"\x0d\x0a\x09\xff")");
    EXPECT_EQ(detect::quoted(std::string(1, '\0')), R"("\x00")");
    EXPECT_EQ(detect::quoted(std::string(64, 'a')), '"' + std::string(64, 'a') + '"');
    EXPECT_EQ(detect::quoted(std::string(65, 'a')), '"' + std::string(64, 'a') + "...\"");
}

TEST_F(DetectionTrace, TextThatHoldsTheCredentialsIsNotShown) {
    detect::beginTrace(entry_);
    const std::string hidden = "(not shown: it holds the credentials)";
    EXPECT_EQ(detect::quoted("my secret!"), hidden);
    EXPECT_EQ(detect::quoted("Authorization: Basic b3BlcmF0b3I6c2VjcmV0"), hidden);
    EXPECT_EQ(detect::quoted(std::string(100, 'x') + "secret"), hidden) << "beyond what would be shown";
    EXPECT_EQ(detect::quoted("operator"), "\"operator\"");
    entry_.password = "";
    detect::beginTrace(entry_);
    EXPECT_EQ(detect::quoted("my secret!"), "\"my secret!\"");
}

TEST_F(DetectionTrace, CredentialsInTheAddressAreLeftOut) {
    entry_.address = "operator:secret@10.0.0.9";
    detect::beginTrace(entry_);
    EXPECT_THAT(detect::finishTrace("x"), StartsWith("detection of 10.0.0.9, source"));
}

TEST_F(DetectionTrace, LongTraceStaysWithinItsLimitAndStillReportsTheOutcome) {
    detect::beginTrace(entry_);
    for (int i = 0; i < 1000; ++i)
        detect::traceDecision("step " + std::to_string(i) + " " + std::string(i % 50, '.'));
    const std::string text = detect::finishTrace(std::string(5000, 'o'));
    EXPECT_LE(text.size(), detect::traceLimit);
    EXPECT_GT(text.size(), detect::traceLimit - 1024);
    EXPECT_THAT(text, HasSubstr("\n= trace full: what follows is left out\nend 0.0 ooo"));
    EXPECT_THAT(text, EndsWith("o\n"));
}

TEST_F(DetectionTrace, LongestPossibleTraceStaysWithinItsLimit) {
    entry_.address = std::string(100'000, 'a');
    for (std::size_t length = 1; length < 500; length += 7) {
        detect::beginTrace(entry_);
        for (int i = 0; i < 10'000; ++i)
            detect::traceDecision(std::string(length, 'd'));
        ASSERT_LE(detect::finishTrace(std::string(5000, 'o')).size(), detect::traceLimit) << length;
    }
}

TEST_F(DetectionTrace, ResultsOfDownloadsHaveNames) {
    EXPECT_EQ(detect::downloadResultText(1), "1 byte");
    EXPECT_EQ(detect::downloadResultText(1024), "1024 bytes");
    EXPECT_EQ(detect::downloadResultText(0), "nothing");
    EXPECT_EQ(detect::downloadResultText(-1), "transport failure -1");
    EXPECT_EQ(detect::downloadResultText(-99), "transport failure -99");
    EXPECT_EQ(detect::downloadResultText(-100), "refused: 100");
    EXPECT_EQ(detect::downloadResultText(-401), "refused: 401");
    EXPECT_EQ(detect::downloadResultText(-4011), "no connection");
}

} // namespace
