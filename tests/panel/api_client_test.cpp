// The panel's API with a running decoder, asked by an independent client that knows only the OpenAPI document.
#include "tests/appliance/appliance.h"

#include <gmock/gmock.h>

namespace {

using namespace appliance;

class PanelApi : public testing::Test {
protected:
    PanelApi() {
        decoder.setManual();
        decoder.set("Alarm.Enabled", "yes");
        decoder.set("Alarm.DisplayTime", "2");
        decoder.addEncoder("Gate", {}, {{"Password", "planted-s3cret"}, {"UserName", "viewer"}});
        decoder.addEncoder("Yard <b>\"x\"</b>");
        decoder.addSource("Broken",
                          {{"Address", "127.0.0.1:1"},
                           {"URL", "rtsp://viewer:planted-s3cret@127.0.0.1:1/a?token=planted-s3cret"},
                           {"Password", "planted-s3cret"},
                           {"ManualEnabled", "yes"}});
        decoder.start();
        EXPECT_TRUE(decoder.showsMoving(0));
        host = std::make_unique<Process>(
            std::vector<std::string>{PANEL_API_HOST},
            std::map<std::string, std::string>{{"APPLIANCE_ROOT", decoder.root()},
                                               {"LIBCOMMON_LOG", decoder.logFile()}},
            output);
        EXPECT_TRUE(eventually([&] { return readFile(output).find("port=") != std::string::npos; }));
    }
    ~PanelApi() override { unlink(output.c_str()); }

    std::string port() const { return readFile(output).substr(5); }

    // Runs the client's part of that name; its exit status 77 means that Python lacks a package.
    void run(const std::string& part, Seconds limit = Seconds(200)) {
        std::string number = port();
        number.erase(number.find('\n'));
        const Finished done = runToEnd(
            {"/usr/bin/python3", HOUSE_ROOT "/tests/panel/api_client.py", part, number, decoder.root()}, {},
            limit);
        if (done.status == 77)
            GTEST_SKIP() << done.errors;
        EXPECT_EQ(done.status, 0) << done.output << done.errors;
        EXPECT_TRUE(host->running()) << "the panel has ended";
    }

    Appliance decoder;
    std::string output = decoder.root() + "/panel.out";
    std::unique_ptr<Process> host;
};

TEST_F(PanelApi, RepliesAreAsDocumented) {
    run("replies");
}

TEST_F(PanelApi, RolesAreKept) {
    run("roles");
}

TEST_F(PanelApi, AnyRequestHasADocumentedAnswerAndARefusedOneChangesNothing) {
    run("property");
}

TEST_F(PanelApi, CommandsReachTheDecoder) {
    run("commands");
}

TEST_F(PanelApi, AlarmsShowInBothModes) {
    run("alarms");
}

TEST_F(PanelApi, EventsTellWhatHappens) {
    run("events");
}

TEST_F(PanelApi, NoReplyEventFigureOrLogHasAPassword) {
    run("secrets");
}

} // namespace
