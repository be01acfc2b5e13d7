#include "appliance/bug_report/bug_report.h"

#include "appliance/screen/appliance_root_fixture.h"

#include <cstdlib>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace {

using bug_report::makeBugReport;
using testing::HasSubstr;
using testing::Not;

class BugReportTest : public screen::ApplianceRoot {
protected:
    BugReportTest() {
        configure("[Decoder]\nAutoConnect = yes\n"
                  "[Encoder.Yard]\nURL = rtsp://viewer:yardword@192.0.2.1/a\n"
                  "[Encoder.Gate]\nAddress = 192.0.2.2\nUserName = viewer\nPassword = gateword\n");
        write("var/log/decoder.log", "2026-11-21T07:58:01.123456Z skelmor[4711] 6 asked with gateword\n"
                                     "2026-11-21T07:58:01.123457Z skelmor[4711] 6 and yardword\n");
    }
    // The text of all parts of the archive.
    std::string everything(const std::string& file) const {
        const std::string folder = (root / "unpacked").string();
        std::filesystem::create_directories(folder);
        EXPECT_EQ(std::system(("tar -xzf " + file + " -C " + folder).c_str()), 0);
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                text += "== " + entry.path().filename().string() + '\n' + textOf(entry.path());
        return text;
    }
    static std::string textOf(const std::filesystem::path& path) {
        std::ifstream stream(path);
        return {std::istreambuf_iterator<char>(stream), {}};
    }
};

TEST_F(BugReportTest, HasEverythingButPasswords) {
    const auto made = makeBugReport((root / "a.tar.gz").string());
    EXPECT_GE(made.parts, 12U);
    const std::string text = everything(made.file);
    for (const char* part : {"configuration.txt", "crashes.txt", "detections.txt", "files.txt",
                             "log-decoder.log", "memory-and-disks.txt", "mistakes.txt", "processes.txt",
                             "queues.txt", "sources.json", "status.json", "system-log.txt", "versions.txt"})
        EXPECT_THAT(text, HasSubstr(std::string("== ") + part + '\n'));
    EXPECT_THAT(text, HasSubstr("URL = rtsp://viewer:***@192.0.2.1/a"));
    EXPECT_THAT(text, HasSubstr("6 asked with ***"));
    EXPECT_THAT(text, Not(HasSubstr("gateword")));
    EXPECT_THAT(text, Not(HasSubstr("yardword")));
}

TEST_F(BugReportTest, HasTheSupervisorsRecordingAsAText) {
    std::filesystem::create_directories(root / "run/decoder");
    write("run/decoder/recording", "skelmor recording 1\n1 m text 0 Some.Name gateword\n");
    const std::string path = std::getenv("PATH");
    setenv("PATH", (HOUSE_PROGRAMS ":" + path).c_str(), 1);
    const std::string text = everything(makeBugReport((root / "a.tar.gz").string()).file);
    setenv("PATH", path.c_str(), 1);
    EXPECT_THAT(text, HasSubstr("== recording.txt\nskelmor recording 1\n1 m text 0 Some.Name ***\n"));
}

TEST_F(BugReportTest, SaysWhatIsNotThere) {
    const std::string text = everything(makeBugReport((root / "a.tar.gz").string()).file);
    EXPECT_THAT(text, HasSubstr("== status.json\nNot available: no decoder is running"));
    EXPECT_THAT(text, HasSubstr("== recording.txt\nNot available: "));
}

TEST_F(BugReportTest, WorksWithoutAConfiguration) {
    std::filesystem::remove_all(root / "etc");
    const std::string text = everything(makeBugReport((root / "a.tar.gz").string()).file);
    EXPECT_THAT(text, HasSubstr("== configuration.txt\nNot available: "));
}

TEST_F(BugReportTest, HasANameOfItsOwn) {
    std::filesystem::current_path(root);
    const auto made = makeBugReport("");
    EXPECT_THAT(made.file, testing::MatchesRegex("decoder-report-[0-9]+-[0-9]+\\.tar\\.gz"));
    EXPECT_TRUE(std::filesystem::exists(root / made.file));
}

TEST_F(BugReportTest, NeverWaitsForALogThatIsAPipe) {
    ASSERT_EQ(mkfifo((root / "var/log/pipe").c_str(), 0600), 0);
    EXPECT_THAT(everything(makeBugReport((root / "a.tar.gz").string()).file), HasSubstr("== log-pipe\n"));
}

TEST(BugReportSentence, SaysWhatWasMade) {
    EXPECT_EQ(bug_report::sentenceOf({"a.tar.gz", 13, 38'000}),
              "saved a.tar.gz, 13 files, 38 KiB; passwords are hidden, names and addresses are not: look at "
              "it before "
              "you send it");
}

} // namespace
