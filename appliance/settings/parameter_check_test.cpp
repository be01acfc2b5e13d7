#include "appliance/settings/parameter_check.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>

namespace {

using testing::HasSubstr;

// A file without mistakes, in 12 lines.
const std::string good = "[Decoder]\n"
                         "SequenceMode = auto\n"
                         "AutoDetectTimeout = 10\n"
                         "\n"
                         "[Encoder.Front door]\n"
                         "Address = 10.0.0.7\n"
                         "AutoEnabled = yes\n"
                         "DisplayTime = 10\n"
                         "Resolution = default\n"
                         "Compression = default\n"
                         "PTZ =\n"
                         "# the end\n";

// The findings when `added` follows `good`; it begins in line 13.
std::string mistakes(const std::string& added) {
    return findingsText("f", findMistakes(good + added));
}

std::string replaced(std::string text, const std::string& what, const std::string& by) {
    return text.replace(text.find(what), what.size(), by);
}

TEST(ParameterCheck, GoodFileHasNoMistakes) {
    EXPECT_EQ(mistakes(""), "f: no mistakes\n");
    EXPECT_EQ(findingsJson("f", findMistakes(good)).dump(), "{\"file\":\"f\",\"findings\":[]}");
}

TEST(ParameterCheck, SampleConfigurationHasNoMistakes) {
    std::ifstream file(HOUSE_ROOT "/packaging/decoder.conf");
    const std::string text(std::istreambuf_iterator<char>(file), {});
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(findingsText("f", findMistakes(text)), "f: no mistakes\n");
}

TEST(ParameterCheck, MistakeInARuleHasItsLine) {
    const std::string rule = "[Rule.Door]\nTopic = z/door\nSource = Door\n";
    EXPECT_EQ(mistakes(rule), "f: no mistakes\n");
    EXPECT_EQ(mistakes(rule + "Condition = contact =\n"),
              "f:16: Condition has no value after \"=\"\n1 mistake\n");
    EXPECT_EQ(mistakes(rule + "Path = a.\n"), "f:16: Path has no key where one has to be\n1 mistake\n");
    EXPECT_EQ(mistakes(rule + "Text = {a\n"), "f:16: Text has a \"{\" without its \"}\"\n1 mistake\n");
    EXPECT_EQ(
        mistakes(rule + "MinimumTime = soon\n"),
        "f:16: MinimumTime takes a number from 0 to 86400, not \"soon\"; write digits only\n1 mistake\n");
    EXPECT_EQ(mistakes("[Rule.Door]\nTopic = a#\n"),
              "f:13: the rule \"Door\" has no Source; add \"Source = NAME\"\n"
              "f:14: Topic has a \"#\" that is not the last level\n2 mistakes\n");
    EXPECT_EQ(mistakes("[Rule]\n"), "f:13: a rule's section needs a name; write [Rule.NAME]\n1 mistake\n");
}

TEST(ParameterCheck, MistakeInABrokersAddressDoesNotShowItsPassword) {
    EXPECT_EQ(
        mistakes("[Mqtt]\nBroker = mqtt://hall:s3cret@broker\n"),
        "f:14: Broker has credentials; UserName and Password are keys of their own; write mqtt://HOST or "
        "mqtts://HOST\n1 mistake\n");
    EXPECT_EQ(mistakes("[Mqtt]\nTopic = hall\n"),
              "f:14: Topic is not SITE/NAME; write SITE/NAME\n1 mistake\n");
}

TEST(ParameterCheck, EachMistakeHasLineReasonAndRemedy) {
    const std::vector<std::pair<std::string, std::string>> all{
        {"[Alarm]\nEnabled = Yes\n", "f:14: Enabled takes yes or no, not \"Yes\"; write \"yes\": values are "
                                     "in small letters\n1 mistake\n"},
        {"[Alarm]\nDisplayTime = 90000\n",
         "f:14: DisplayTime takes a number from 0 to 86400, not \"90000\"; write digits only\n1 mistake\n"},
        {"Adress = x\n",
         "f:13: the key \"Adress\" is unknown and has no effect; is it Address?\n1 mistake\n"},
        {"Colour = x\n", "f:13: the key \"Colour\" is unknown and has no effect; remove it\n1 mistake\n"},
        {"[Alarms]\nEnabled = yes\n",
         "f:13: the section [Alarms] is unknown and has no effect; is it [Alarm]?\n1 mistake\n"},
        {"[Encodr.Yard]\n",
         "f:13: the section [Encodr.Yard] is unknown and has no effect; is it [Encoder.Yard]?\n1 mistake\n"},
        {"[Encoder]\n", "f:13: a source's section needs a name; write [Encoder.NAME]\n1 mistake\n"},
        {"Password secret\n", "f:13: the line can't be read and is skipped: no '='; write [SECTION], or KEY "
                              "= VALUE, or begin a comment "
                              "with #\n1 mistake\n"},
        {"[decoder]\n",
         "f:13: the section [decoder] is also in line 1: both are read as one; merge the two, or rename "
         "one\n1 mistake\n"},
        {"[encoder.front DOOR]\n",
         "f:13: the section [encoder.front DOOR] is also in line 5: both are read as one; "
         "merge the two, or rename one\n1 mistake\n"},
        {"address = 10.0.0.8\n",
         "f:13: address is also in line 6: this value holds; remove one of the two\n1 mistake\n"},
        {"Address = http://10.0.0.8/\n",
         "f:13: Address is also in line 6: this value holds; remove one of the two\n"
         "f:13: Address \"http://10.0.0.8/\" has a scheme; write \"10.0.0.8\"\n2 mistakes\n"},
        {"UserName = \xff\n",
         "f:13: the value of UserName is not UTF-8; save the file as UTF-8\n1 mistake\n"},
        {"[Decoder.Info]\nConnected = yes\n",
         "f:13: the section [Decoder.Info] has no effect here: the decoder keeps "
         "it in a file of its own; remove it\n1 mistake\n"},
        {"[Encoder.Yard]\nVideoSourceType = mpeg2-unicast\n",
         "f:13: the source \"Yard\" has no address and is never shown; add \"Address = host:port\"\n1 "
         "mistake\n"},
        {"[Encoder.Yard]\nAddress = a\n", "f:13: the source \"Yard\" has no Resolution: an MJPEG encoder is "
                                          "asked for an empty one; add \"Resolution = "
                                          "default\"\n"
                                          "f:13: the source \"Yard\" has no Compression: an MJPEG encoder is "
                                          "asked for an empty one; add \"Compression "
                                          "= default\"\n2 mistakes\n"},
        {"[Encoder.Yard]\nAddress = a\nVideoSourceType = rtsp-tcp\nAutoEnabled = yes\nDisplayTime = 0\n",
         "f:13: the source \"Yard\" is in the automatic sequence for 0 seconds; add \"DisplayTime = 10\"\n1 "
         "mistake\n"},
    };
    for (const auto& [added, text] : all) {
        EXPECT_EQ(mistakes(added), text) << added;
    }
}

TEST(ParameterCheck, KeyBeforeTheFirstSectionIsNamed) {
    EXPECT_THAT(findingsText("f", findMistakes("SequenceMode = auto\n" + good)),
                HasSubstr("f:1: \"SequenceMode\" is before the first section line and has no effect"));
}

TEST(ParameterCheck, LinesBelowASectionLineThatCantBeReadAreNamed) {
    EXPECT_THAT(
        mistakes("[Alarm\nEnabled = yes\n"),
        testing::AllOf(HasSubstr("f:13: the line can't be read and is skipped: a section line without ']'"),
                       HasSubstr("f:14: the line can't be read and is skipped: it is below a section line")));
}

TEST(ParameterCheck, MissingRequiredParametersAreReported) {
    const std::string all = findingsText("f", findMistakes(""));
    EXPECT_THAT(all,
                HasSubstr("f: Decoder.SequenceMode is missing; add \"SequenceMode = auto\" to [Decoder]\n"));
    EXPECT_THAT(all, HasSubstr("f: Decoder.AutoDetectTimeout is missing: 1 second is used"));
    EXPECT_THAT(all, HasSubstr("f: no source can be shown in automatic mode"));
}

TEST(ParameterCheck, SourcesMustBeEnabledForTheMode) {
    EXPECT_THAT(
        findingsText("f", findMistakes(replaced(good, "= auto", "= manual"))),
        HasSubstr("no source can be shown in manual mode; add a section [Encoder.NAME] with Address and "
                  "\"ManualEnabled = yes\""));
}

TEST(ParameterCheck, MistakesComeInTheOrderOfTheLines) {
    const std::vector<Finding> findings =
        findMistakes(replaced(good, "Address = 10.0.0.7", "Addres = 10.0.0.7") + "[Alarm]\nEnabled = 1\n");
    ASSERT_GE(findings.size(), 3U);
    EXPECT_TRUE(std::ranges::is_sorted(findings, {}, &Finding::line));
}

TEST(ParameterCheck, GarbageIsShownPrintable) {
    const std::string all = mistakes("\x1b[2J = 1\n[\xff\x1b]\n[A\xff]\nb\xff = \xff\n");
    EXPECT_THAT(all, testing::Not(HasSubstr("\x1b")));
    EXPECT_THAT(all, testing::Not(HasSubstr("\xff")));
}

TEST(ParameterCheck, JsonHasLineReasonAndRemedy) {
    const nlohmann::json json = findingsJson("f", findMistakes(good + "[Alarm]\nEnabled = 1\n"));
    ASSERT_EQ(json["findings"].size(), 1U);
    EXPECT_EQ(json["findings"][0]["line"], 14);
    EXPECT_EQ(json["findings"][0]["reason"], "Enabled takes yes or no, not \"1\"");
    EXPECT_EQ(json["findings"][0]["remedy"], "write one of them");
}

} // namespace
