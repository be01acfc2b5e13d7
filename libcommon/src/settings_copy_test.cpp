#include <libcommon/settings_copy.h>

#include "libcommon/src/appliance_fixture.h"

#include <libcommon/params.h>

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class SettingsCopy : public ApplianceTest {
protected:
    static std::string copy(int fileId) {
        return file(fileId == 0 ? "/run/decoder/settings/decoder.conf" : "/run/decoder/settings/info.conf");
    }
};

TEST_F(SettingsCopy, HasWhatPlayersReadAndNoSecret) {
    write(parameterFile(0),
          "[Encoder.Yard]\nURL = rtsp://me:secret1@camera\nPassword = secret2\n[MQTT]\nPassword = secret3\n"
          "[sound]\nVolume = 30\n[Player]\nStillAfter = 4\n[Network.TLS]\nVerify = no\n"
          "[Panel]\nToken = secret4\n");
    EXPECT_EQ(inChild([] {
                  const bool copied = libcommon::readSettingsFromCopies();
                  const ParamWrapper parameters(0, false);
                  return copied && parameters["Sound.Volume"].toInt() == 30 &&
                                 parameters["Player.StillAfter"].toInt() == 4 &&
                                 parameters["Network.TLS.Verify"] == "no" &&
                                 parameters["MQTT.Password"] == "" && getSubGroups(0, "Encoder").size() == 0
                             ? 0
                             : 1;
              }),
              0)
        << log();
    EXPECT_THAT(read(copy(0)), AllOf(Not(HasSubstr("secret")), Not(HasSubstr("camera"))));
}

TEST_F(SettingsCopy, ThereIsNoneBeforeAProcessNeedsIt) {
    ParamWrapper(0, true)["Sound.Volume"] = 20;
    EXPECT_FALSE(exists(file("/run/decoder/settings")));
}

TEST_F(SettingsCopy, FollowsEveryWriteOfAnotherProcess) {
    const Signpost reading;
    const Signpost written;
    const pid_t reader = start([&] {
        if (!libcommon::readSettingsFromCopies())
            return 1;
        reading.reach();
        written.await();
        const bool volume = ParamWrapper(0, false)["Sound.Volume"].toInt() == 70;
        return volume && ParamWrapper(1, false)["Sound.Info.Muted"] == "yes" ? 0 : 2;
    });
    reading.await();
    ParamWrapper(0, true)["Sound.Volume"] = 70;
    ParamWrapper(1, true)["Sound.Info.Muted"] = "yes";
    written.reach();
    EXPECT_EQ(finish(reader), 0) << log();
}

TEST_F(SettingsCopy, ItsReadersCanNotWriteParameters) {
    write(parameterFile(0), "[Sound]\nVolume = 30\n");
    EXPECT_EQ(inChild([] {
                  if (!libcommon::readSettingsFromCopies())
                      return 1;
                  ParamWrapper(0, true)["Sound.Volume"] = 99;
                  return ParamWrapper(0, false)["Sound.Volume"].toInt() == 30 ? 0 : 2;
              }),
              0);
    EXPECT_EQ(read(parameterFile(0)), "[Sound]\nVolume = 30\n");
    EXPECT_THAT(log(), HasSubstr("this process only reads copies"));
}

TEST_F(SettingsCopy, AChangedConfigurationIsCopiedByTheNextReader) {
    for (const char* volume : {"30", "40"}) {
        write(parameterFile(0), std::string("[Sound]\nVolume = ") + volume + "\n");
        EXPECT_EQ(inChild([&] {
                      return libcommon::readSettingsFromCopies() &&
                                     ParamWrapper(0, false)["Sound.Volume"] == volume
                                 ? 0
                                 : 1;
                  }),
                  0);
    }
}

TEST_F(SettingsCopy, OtherUsersCanNotReadIt) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
    ASSERT_EQ(inChild([] { return libcommon::readSettingsFromCopies() ? 0 : 1; }), 0);
    struct stat folder {};
    ASSERT_EQ(stat(file("/run/decoder/settings").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07U, 0U);
    EXPECT_EQ(asUser(65534, 65534, {file(""), file("/run"), file("/run/decoder")},
                     [] { return access(copy(0).c_str(), R_OK) == 0 ? 1 : 0; }),
              0);
}

} // namespace
