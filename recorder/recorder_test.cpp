#include "recorder/recorder.h"

#include "recorder/recorded.h"
#include "recorder/ring_reader.h"
#include "recorder/secrets.h"
#include "recorder/text_fields.h"
#include "tests/fakes/fake_libcommon.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

namespace {

using recorder::Tape;
using recorder::TapeLine;

constexpr std::size_t size = 1 << 20;

// Records what happens in the test's body, and gives it back as a tape.
struct Recording : testing::Test {
    Recording() {
        fake::reset();
        char name[] = "/tmp/recorder-XXXXXX";
        folder = mkdtemp(name);
        EXPECT_TRUE(recorder::startRecordingTo(folder + "/recording", size));
    }
    ~Recording() override {
        recorder::replay(nullptr);
        recorder::stopRecording();
        std::filesystem::remove_all(folder);
    }

    std::vector<std::string> lines() const {
        std::ifstream in(folder + "/recording", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        return recorder::readRing(bytes);
    }

    std::string text() const {
        std::string all;
        for (const std::string& line : lines())
            all += line + '\n';
        return all;
    }

    // From here on everything comes from what was recorded.
    void rewind() {
        std::vector<TapeLine> tapeLines;
        for (const std::string& line : lines())
            if (auto parsed = recorder::parseLine(line); parsed && parsed->call != "run")
                tapeLines.push_back(*parsed);
        recorder::stopRecording();
        fake::reset();
        tape = std::make_unique<Tape>(tapeLines);
        recorder::replay(tape.get());
    }

    std::string folder;
    std::unique_ptr<Tape> tape;
};

SourceParams yard() {
    return {{"Name", "Yard, left"},  {"Address", "joe:Sesame1@10.0.0.9"},     {"UserName", "joe"},
            {"Password", "Sesame2"}, {"URL", "rtsp://joe:Sesame3@10.0.0.9/"}, {"DisplayTime", "7"}};
}

TEST_F(Recording, GivesTheSameResultsWithoutTheCalls) {
    int calls = 0;
    const auto act = [&] {
        ++calls;
        return 42;
    };
    EXPECT_EQ(recorder::outcome("port", act), 42);
    rewind();
    EXPECT_EQ(recorder::outcome("port", act), 42);
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(recorder::outcome("port", act), recorder::EndOfTape);
}

TEST_F(Recording, LeavesOutWhatHappensInsideOfACrossing) {
    recorder::outcome("outer", [] { return recorder::outcome("inner", [] { return 1; }); });
    EXPECT_EQ(text().find("inner"), std::string::npos);
}

TEST_F(Recording, ReadsParametersAgain) {
    fake::setParam(0, "Decoder.SequenceMode", "auto");
    fake::setParam(0, "Alarm.DisplayTime", "20");
    const auto read = [] {
        const recorded::Parameters parameters(0, true);
        EXPECT_EQ(parameters["Decoder.SequenceMode"].toString(), "auto");
        EXPECT_EQ(parameters["Alarm.DisplayTime"].toInt(), 20);
        EXPECT_TRUE(parameters["Decoder.SequenceMode"] == "auto");
        EXPECT_TRUE(parameters["Decoder.SequenceMode"] != "manual");
    };
    read();
    rewind();
    read();
}

TEST_F(Recording, SaysWhichCallIsAnotherOne) {
    fake::setParam(0, "Alarm.DisplayTime", "20");
    recorded::Parameters(0, true)["Alarm.DisplayTime"].toInt();
    recorder::outcome("port", [] { return 1; });
    rewind();
    EXPECT_THROW(recorded::Parameters(0, true)["Alarm.Enabled"].toInt(), recorder::Different);
    EXPECT_THROW(recorder::outcome("timer", [] { return 1; }), recorder::Different);
}

TEST_F(Recording, HasSourcesWithoutTheirSecrets) {
    fake::sources = {yard(), yard()};
    const SubGroups sources = recorded::getSubGroups(0, "Encoder");
    EXPECT_EQ(sources.size(), 2U);
    EXPECT_EQ(sources[1].at("Password"), "Sesame2") << "the supervisor itself gets everything";
    EXPECT_EQ(sources[1].at("Name"), "Yard, left");
    for (const char* secret : {"Sesame", "joe"})
        EXPECT_EQ(text().find(secret), std::string::npos) << text();
    rewind();
    const SubGroups replayed = recorded::getSubGroups(0, "Encoder");
    EXPECT_EQ(replayed.size(), 2U);
    SourceParams source = replayed[1];
    EXPECT_EQ(source["Name"], "Yard, left");
    EXPECT_EQ(source["Password"], recorder::hidden);
    EXPECT_EQ(source["Address"], "10.0.0.9");
    EXPECT_EQ(replayed[1], source) << "the second line only says that nothing is new";
}

TEST_F(Recording, MasksPasswordsInTextsFromOutside) {
    recorder::recordable(yard());
    recorder::recordable({{"UserName", "u"}, {"Password", "a1"}});
    EXPECT_EQ(recorder::withoutSecrets("x Sesame1 Sesame2 Sesame3!"), "x *** *** ***!");
    EXPECT_EQ(recorder::withoutSecrets("Basic am9lOlNlc2FtZTI="), "Basic ***"); // joe:Sesame2
    EXPECT_EQ(recorder::withoutSecrets("a1 ba1 a1.a1"), "*** ba1 ***.***") << "a short one as a word only";
}

TEST_F(Recording, HasAlarmsWithTheirTexts) {
    Event event{};
    event.id = EID_ALARM;
    event.value1 = 3;
    libcommon::setEventText(event, "Gate open\xc3\xbc");
    Event taken = event;
    EXPECT_EQ(recorded::take(taken, true, [] { return 0; }), 0);
    rewind();
    Event again{};
    EXPECT_EQ(recorded::take(again, true, [] { return -1; }), 0);
    EXPECT_EQ(std::memcmp(&again, &event, sizeof event), 0);
}

TEST_F(Recording, HasDownloadsWithTheirBytes) {
    fake::onRequest = [](const fake::Request&) {
        fake::Reply reply;
        reply.result = 6;
        reply.body = std::string("a b\0\n\xff", 6);
        return reply;
    };
    const auto ask = [] {
        char buffer[16] = "";
        ConnectMode mode = CONNECT_AUTO;
        unsigned short port = 0;
        char host[hostBufferSize] = "";
        EXPECT_EQ(
            recorded::download("10.0.0.1", "", "", "/x y", buffer, sizeof buffer, 1, &mode, &port, host), 6);
        EXPECT_EQ(std::string(buffer, 6), std::string("a b\0\n\xff", 6));
    };
    ask();
    rewind();
    ask();
}

TEST(RecorderOff, OnlyMakesTheCalls) {
    EXPECT_EQ(recorder::outcome("port", [] { return 5; }), 5);
    EXPECT_FALSE(recorder::isCheckpointDue());
}

TEST(TextFields, AreReadAsTheyWereWritten) {
    for (const std::string& text : {std::string(""), std::string("a"), std::string("a b"), std::string("\\e"),
                                    std::string("\0\n\t\x7f\\s", 6), std::string("Grün\xff")}) {
        std::string line;
        recorder::appendText(line, text);
        recorder::appendNumber(line, -5);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        std::string_view rest = line;
        std::string again;
        std::int64_t number = 0;
        EXPECT_TRUE(recorder::takeText(rest, again));
        EXPECT_EQ(again, text);
        EXPECT_TRUE(recorder::takeNumber(rest, number));
        EXPECT_EQ(number, -5);
        EXPECT_FALSE(recorder::takeText(rest, again));
    }
}

TEST(TextFields, RefuseWhatWasNotWrittenSo) {
    std::string text;
    for (const char* bad : {" \\", " \\x1", " \\xZZ", " \\q", ""}) {
        std::string_view line = bad;
        EXPECT_FALSE(recorder::takeText(line, text)) << bad;
    }
    std::int64_t number = 0;
    for (const char* bad : {"", " 1x", " x", " 99999999999999999999"}) {
        std::string_view line = bad;
        EXPECT_FALSE(recorder::takeNumber(line, number)) << bad;
    }
}

} // namespace
