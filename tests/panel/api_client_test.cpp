// The panel's API with a running decoder, asked by an independent client that knows only the OpenAPI document.
#include "tests/appliance/appliance.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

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
        writeTokens();
        host = std::make_unique<Process>(
            std::vector<std::string>{PANEL_PROGRAM, "--port", "0"},
            std::map<std::string, std::string>{{"APPLIANCE_ROOT", decoder.root()},
                                               {"LIBCOMMON_LOG", decoder.logFile()}},
            output);
        EXPECT_TRUE(eventually([&] { return readFile(output).find("port=") != std::string::npos; }));
    }
    ~PanelApi() override { unlink(output.c_str()); }

    // A token is the name of its role; the file has its SHA-256.
    void writeTokens() const {
        const std::string file = decoder.root() + "/etc/decoder/panel.tokens";
        writeFile(file,
                  "viewer viewer 0 d35ca5051b82ffc326a3b0b6574a9a3161dee16b9478a199ee39cd803ce5b799\n"
                  "operator operator 0 06e55b633481f7bb072957eabcf110c972e86691c3cfedabe088024bffe42f23\n"
                  "admin admin 0 8c6976e5b5410415bde908bd4dee15dfb167a9c873fc4bb8a81f6f2ab448a918\n"
                  "alarm alarm 0 5e94ec139442cfe98f5cdb0ffbb6dd081de42949b11f8950a122c5d797598329\n"
                  "metrics metrics 0 177a7ea3611fe6b138557deaf44941614b66c0ece1766308044c8b65c8ba2123\n");
        chmod(file.c_str(), 0600);
    }

    std::string port() const {
        const std::string text = readFile(output);
        const std::size_t begin = text.find("port=") + 5;
        return text.substr(begin, text.find('\n', begin) - begin);
    }

    // Runs the client's part of that name; its exit status 77 means that Python lacks a package.
    void run(const std::string& part, Seconds limit = Seconds(200)) {
        const Finished done = runToEnd(
            {"/usr/bin/python3", HOUSE_ROOT "/tests/panel/api_client.py", part, port(), decoder.root()}, {},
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
