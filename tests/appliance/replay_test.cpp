// A recorded run, replayed: the same transitions as in the decoder's log, and no password in the recording.
#include "tests/appliance/appliance.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using appliance::Appliance;
using appliance::eventually;
using appliance::Finished;

constexpr const char* password = "Sesame-4711";

std::string recordingOf(const Appliance& decoder) {
    return decoder.root() + "/run/decoder/recording";
}

Finished replayed(const std::string& file, const std::vector<std::string>& options = {}) {
    std::vector<std::string> command{Appliance::program("skelmor-replay")};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(file);
    return appliance::runToEnd(command, {});
}

// "CONNECT(2) -> REQUEST_ENCODER_TYPE(6)": the transitions in a text, without the one into the first state, which comes
// before the recording's first state of the machine.
std::vector<std::string> transitionsIn(const std::string& text) {
    static const std::regex form("State transition: ([A-Z_0-9]+\\([0-9]+\\) -> [A-Z_0-9]+\\([0-9]+\\))");
    std::vector<std::string> found;
    for (std::sregex_iterator at(text.begin(), text.end(), form), end; at != end; ++at)
        if (!(*at)[1].str().starts_with("NULL"))
            found.push_back((*at)[1]);
    return found;
}

struct Replay : testing::Test {
    Replay() {
        decoder.addEncoder("Front door", {"--user", "viewer", "--password", password},
                           {{"UserName", "viewer"}, {"Password", password}});
        decoder.addEncoder("Garage");
        decoder.addEncoder(
            "Yard", {"--digest", "--user", "viewer", "--password", password},
            {{"UserName", "viewer"}, {"Password", password}, {"URL", "rtsp://viewer:Open-0815@127.0.0.1/x"}});
        decoder.setManual();
        decoder.set("Alarm.DisplayTime", "1");
    }

    void live() {
        decoder.start();
        ASSERT_TRUE(decoder.showsMoving(0));
        decoder.ctl({"select", "1"});
        ASSERT_TRUE(decoder.showsMoving(1));
        decoder.ctl({"alarm", "2", "Gate open"});
        ASSERT_TRUE(decoder.showsMoving(2));
        kill(decoder.playerPid(), SIGKILL);
        ASSERT_TRUE(decoder.waitForLog("-> CURRENT_PLAYER_CRASHED_DURING_PLAYING(7)"));
        ASSERT_TRUE(decoder.showsMoving(2));
        decoder.encoder(1).kill();
        decoder.ctl({"flush"});
        decoder.ctl({"select", "1"});
        ASSERT_TRUE(decoder.waitForState("MANUAL_WAIT_ERROR_SLEEP_EVENT"));
        decoder.ctl({"lock"});
        ASSERT_TRUE(decoder.waitForState("LOCKED"));
    }

    void killSupervisor() {
        EXPECT_EQ(decoder.stop(SIGKILL), -1);
        decoder.ctl({"sweep"}); // what it has left behind
        decoder.forgetQueues();
    }

    void expectTheSame() {
        const Finished replay = replayed(recordingOf(decoder));
        EXPECT_EQ(replay.status, 0) << replay.output << replay.errors;
        EXPECT_EQ(transitionsIn(replay.output), transitionsIn(decoder.log())) << replay.output;
    }

    Appliance decoder;
};

TEST_F(Replay, OfAKilledDecoderMakesTheSameTransitions) {
    live();
    if (HasFatalFailure())
        return;
    killSupervisor();
    EXPECT_GT(transitionsIn(decoder.log()).size(), 25U);
    expectTheSame();
}

TEST_F(Replay, GoesOnInTheNextStartsFile) {
    decoder.start();
    ASSERT_TRUE(decoder.showsMoving(0));
    killSupervisor();
    decoder.start();
    ASSERT_TRUE(decoder.showsMoving(0));
    ASSERT_TRUE(decoder.waitForState("MANUAL_WAIT_FOR_NEW_SELECTION"));
    EXPECT_EQ(decoder.stop(SIGINT), 0);
    expectTheSame();
}

TEST_F(Replay, HasNoPasswordAndIsNotForOthers) {
    live();
    if (HasFatalFailure())
        return;
    const std::string bytes = appliance::readFile(recordingOf(decoder));
    const std::string text = replayed(recordingOf(decoder), {"--print"}).output;
    EXPECT_NE(text.find("Gate\\sopen"), std::string::npos);
    for (const std::string& all : {bytes, text})
        for (const char* secret : {password, "Open-0815", "viewer", "Sesame", "dmlld2VyO"})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(stat(recordingOf(decoder).c_str(), &file), 0);
    ASSERT_EQ(stat((decoder.root() + "/run/decoder").c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 07777U, 0640U);
    EXPECT_EQ(file.st_gid, folder.st_gid);
}

TEST_F(Replay, OfAnotherCourseShowsTheDifference) {
    decoder.start();
    ASSERT_TRUE(decoder.showsMoving(0));
    decoder.ctl({"select", "1"});
    ASSERT_TRUE(decoder.showsMoving(1));
    ASSERT_TRUE(decoder.waitForState("MANUAL_WAIT_FOR_NEW_SELECTION"));
    std::string text = replayed(recordingOf(decoder), {"--print"}).output;
    const std::string selected = " take 1 0 11 1 0";
    const std::size_t at = text.find(selected);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, selected.size(), " take 1 0 11 2 0"); // another source than then
    const std::string changed = decoder.root() + "/changed.txt";
    appliance::writeFile(changed, text);
    const Finished replay = replayed(changed);
    EXPECT_EQ(replay.status, 1) << replay.output << replay.errors;
    EXPECT_NE(replay.output.find("different after"), std::string::npos) << replay.output;
}

TEST_F(Replay, BeginsAtAStateOfTheMachineWhenTheStartIsOverwritten) {
    decoder.set("Decoder.RecordingSize", "64");
    decoder.start();
    ASSERT_TRUE(decoder.showsMoving(0));
    for (int select = 1; select <= 26; ++select) {
        decoder.ctl({"select", std::to_string(select % 2)});
        ASSERT_TRUE(decoder.waitForLog("-> DONE_SWITCHED_PLAYER(30)", static_cast<std::size_t>(select)));
    }
    ASSERT_TRUE(decoder.waitForState("MANUAL_WAIT_FOR_NEW_SELECTION"));
    const Finished replay = replayed(recordingOf(decoder));
    EXPECT_EQ(replay.status, 0) << replay.output << replay.errors;
    EXPECT_NE(replay.output.find("== supervisor "), std::string::npos) << replay.output;
    const std::vector<std::string> found = transitionsIn(replay.output);
    const std::vector<std::string> logged = transitionsIn(decoder.log());
    ASSERT_GT(found.size(), 20U);
    ASSERT_LT(found.size(), logged.size());
    EXPECT_TRUE(std::equal(found.rbegin(), found.rend(), logged.rbegin())) << replay.output;
    const std::string text = replayed(recordingOf(decoder), {"--print"}).output;
    EXPECT_NE(text.find(" machine "), text.rfind(" machine ")) << "a later state was compared, too";
}

TEST_F(Replay, IsOffWhenItsSizeIsZero) {
    decoder.set("Decoder.RecordingSize", "0");
    decoder.start();
    ASSERT_TRUE(decoder.showsMoving(0));
    struct stat file {};
    EXPECT_NE(stat(recordingOf(decoder).c_str(), &file), 0);
    const Finished replay = replayed(recordingOf(decoder));
    EXPECT_EQ(replay.status, 2);
    EXPECT_NE(replay.errors.find("No such file"), std::string::npos) << replay.errors;
}

} // namespace
