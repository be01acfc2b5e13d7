#include "appliance/front/hiding.h"

#include <gmock/gmock.h>
#include <string>
#include <vector>

namespace {

// The command line after the secrets were hidden.
std::vector<std::string> hidden(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "decoderctl");
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    front::hideSecrets(static_cast<int>(pointers.size()), pointers.data());
    return {arguments.begin() + 1, arguments.end()};
}

TEST(HideUrls, UserAndPasswordOfAUrlAreOverwritten) {
    EXPECT_THAT(hidden({"add", "Yard", "rtsp://me:secret@camera/live"}),
                testing::ElementsAre("add", "Yard", "rtsp://*********@camera/live"));
    EXPECT_EQ(hidden({"rtsp://me:se@cr@camera"}).front(), "rtsp://********@camera");
}

TEST(HideUrls, ThePassphraseOfAUrlIsOverwritten) {
    EXPECT_EQ(hidden({"srt://camera:9000?passphrase=secret&latency=20"}).front(),
              "srt://camera:9000?passphrase=******&latency=20");
    EXPECT_EQ(hidden({"srt://camera:9000?latency=20&passphrase=s%26"}).front(),
              "srt://camera:9000?latency=20&passphrase=****");
}

TEST(HideUrls, OtherArgumentsStay) {
    for (const char* argument :
         {"rtsp://camera/a@b", "rtsp://camera:554/live?x=@", "me@camera", "http://", ""})
        EXPECT_EQ(hidden({argument}).front(), argument);
}

TEST(HideUrls, TheValueOfAPasswordIsOverwritten) {
    EXPECT_THAT(hidden({"set", "Encoder.Yard.Password", "secret"}),
                testing::ElementsAre("set", "Encoder.Yard.Password", "******"));
}

} // namespace
