// Many decoders and one broker: real supervisors and real bridges, with tiny players and two scripted encoders that all
// share. FLEET_SIZE decoders (10 without the variable), FLEET_OUTAGE seconds without the broker (3).
#include "tests/appliance/appliance.h"
#include "tests/appliance/isolation.h"
#include "tests/mqtt/broker.h"
#include "tests/mqtt/listener.h"
#include "tests/walk/encoders.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sched.h>

namespace {

namespace fs = std::filesystem;
using appliance::Appliance;
using appliance::Process;
using appliance::Seconds;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;

std::size_t numberFrom(const char* variable, std::size_t usual) {
    const char* text = std::getenv(variable);
    return text == nullptr ? usual : static_cast<std::size_t>(std::atoi(text));
}

// A whole decoder that shows nothing: its players only meet the supervisor.
class SmallDecoder {
public:
    SmallDecoder(std::size_t number, const std::string& broker, const std::vector<std::string>& encoders)
        : name_("decoder-" + std::to_string(1000 + number)) {
        const std::string player = decoder_.root() + "/bin/mjpeg_player";
        fs::create_directories(decoder_.root() + "/run/walk");
        fs::remove(player);
        fs::create_symlink(WALK_PLAYER, player);
        for (const char* program : {"blankscreen", "resetrua"}) {
            fs::remove(decoder_.root() + "/bin/" + program);
            fs::create_symlink("/bin/true", decoder_.root() + "/bin/" + program);
        }
        decoder_.addSource("Door", {{"Address", encoders[0]}, {"VideoSourceType", "mjpeg"}});
        decoder_.addSource("Gate", {{"Address", encoders[1]}, {"VideoSourceType", "mjpeg"}});
        decoder_.setManual();
        decoder_.set("Decoder.AutoConnect", "no");
        decoder_.set("Decoder.Connected", "no");
        decoder_.set("Mqtt.Broker", broker);
        decoder_.set("Mqtt.Topic", "site/" + name_);
        decoder_.set("Mqtt.Groups", number % 2 == 0 ? "even" : "odd");
    }

    // On one machine the keys of message queues have only 16 bits of a file's number, so with hundreds of players two
    // meet in one queue now and then. Each decoder has queues of its own, as on a machine of its own.
    void start() {
        if (appliance::isolate()) {
            ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
        }
        decoder_.start({"-v"});
        bridge_ = std::make_unique<Process>(
            std::vector<std::string>{Appliance::program("decoder-mqtt")},
            std::map<std::string, std::string>{{"APPLIANCE_ROOT", decoder_.root()},
                                               {"LIBCOMMON_LOG", decoder_.logFile()}},
            decoder_.root() + "/bridge-output");
    }

    const std::string& name() const { return name_; }
    Process& bridge() { return *bridge_; }

    std::string endOfLog() const {
        const std::string log = decoder_.log();
        return log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
    }

    // A supervisor drops the events of the time before this thread of it runs, also those of its first player. Real
    // players end then after a minute; these wait for ever.
    // The start itself drops what comes before, and writes that the decoder is not connected.
    bool takesEvents() const { return decoder_.state() == "DISCONNECTED"; }
    bool plays() const { return decoder_.state() == "MANUAL_WAIT_FOR_NEW_SELECTION"; }

    // What the supervisor itself says.
    bool shows(int source) const {
        return appliance::readFile(decoder_.root() + "/run/decoder/info.conf")
                   .find("CurrentSource = " + std::to_string(source)) != std::string::npos;
    }

private:
    std::string name_;
    Appliance decoder_;
    std::unique_ptr<Process> bridge_;
};

class MqttFleet : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = peers::missing({"mosquitto"}); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        appliance::isolate();
        broker.emplace();
        encoders.emplace_back(std::make_unique<walk::ScriptedEncoder>());
        encoders.emplace_back(std::make_unique<walk::ScriptedEncoder>());
        for (std::size_t i = 0; i < size; ++i) {
            decoders.push_back(std::make_unique<SmallDecoder>(
                i, broker->url(), std::vector<std::string>{encoders[0]->address(), encoders[1]->address()}));
            decoders.back()->start();
        }
    }

    // Long enough for many processes on a busy machine.
    Seconds limit() const { return appliance::patience + Seconds(static_cast<double>(size)); }

    std::size_t online(mqtt_test::Listener& listener) const {
        std::size_t number = 0;
        for (const auto& decoder : decoders) {
            number += listener.newest("site/" + decoder->name() + "/availability") == "online" ? 1 : 0;
        }
        return number;
    }

    bool all(bool (SmallDecoder::*condition)() const) const {
        return std::ranges::all_of(decoders, [&](const auto& decoder) { return (*decoder.*condition)(); });
    }

    // Seconds until each decoder shows the source, sorted; only those that do within the limit.
    std::vector<double> timesUntil(int source, Clock::time_point start) const {
        std::vector<double> times;
        std::vector<const SmallDecoder*> left;
        for (const auto& decoder : decoders) {
            left.push_back(decoder.get());
        }
        while (!left.empty() && Clock::now() - start < limit()) {
            std::erase_if(left, [&](const SmallDecoder* decoder) {
                if (!decoder->shows(source)) {
                    return false;
                }
                times.push_back(Seconds(Clock::now() - start).count());
                if (times.back() > 5) {
                    std::cout << decoder->name() << " is late:\n" << decoder->endOfLog() << '\n';
                }
                return true;
            });
            appliance::pause(std::chrono::milliseconds(2));
        }
        return times;
    }

    appliance::Finished fleet(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(),
                         {Appliance::program("decoderctl"), "--fleet", broker->url() + "/site"});
        return appliance::runToEnd(arguments, {}, limit());
    }

    const std::size_t size = numberFrom("FLEET_SIZE", 10);
    const std::size_t outage = numberFrom("FLEET_OUTAGE", 3);
    std::vector<std::unique_ptr<walk::ScriptedEncoder>> encoders;
    std::optional<mqtt_test::Broker> broker;
    std::vector<std::unique_ptr<SmallDecoder>> decoders;
};

TEST_F(MqttFleet, OneSelectionReachesAllAndNoneIsLostWithTheBroker) {
    mqtt_test::Listener listener(broker->url());
    ASSERT_TRUE(listener.waitFor([&] { return online(listener) == size; }, limit())) << online(listener);
    ASSERT_TRUE(appliance::eventually([&] { return all(&SmallDecoder::takesEvents); }, limit()));
    listener.publish("site/_all/command/connect", "");
    listener.receive(0);
    ASSERT_TRUE(appliance::eventually([&] { return all(&SmallDecoder::plays); }, limit()));

    for (const auto& [source, name] : {std::pair{1, "Gate"}, std::pair{0, "Door"}, std::pair{1, "Gate"}}) {
        const auto start = Clock::now();
        listener.publish("site/_all/command/select", name);
        listener.receive(0);
        const std::vector<double> times = timesUntil(source, start);
        ASSERT_EQ(times.size(), size);
        std::cout << "select on " << size << " decoders: half after " << times[size / 2] << " s, all after "
                  << times.back() << " s" << std::endl;
    }

    const appliance::Finished select = fleet({"select", "door"});
    EXPECT_EQ(select.status, 0) << select.output << select.errors;
    EXPECT_THAT(select.output, HasSubstr(std::to_string(size) + " of " + std::to_string(size) + " decoders"));
    EXPECT_EQ(timesUntil(0, Clock::now()).size(), size);
    const appliance::Finished even = fleet({"--group", "even", "alarm", "Gate", "Fire", "drill"});
    EXPECT_EQ(even.status, 0) << even.output << even.errors;
    EXPECT_THAT(even.output,
                HasSubstr(std::to_string((size + 1) / 2) + " of " + std::to_string((size + 1) / 2)));
    const appliance::Finished one = fleet({"--decoder", "decoder-1001", "select", "nowhere"});
    EXPECT_EQ(one.status, 1);
    EXPECT_THAT(one.output, HasSubstr("decoder-1001: there is no source"));
    EXPECT_EQ(fleet({"--decoder", "decoder-1", "select", "0"}).status, 1);

    const auto began = Clock::now();
    broker->stop();
    appliance::pause(std::chrono::seconds(outage));
    broker->start();
    mqtt_test::Listener again(broker->url());
    const auto back = Clock::now();
    EXPECT_TRUE(again.waitFor([&] { return online(again) == size; }, limit())) << online(again);
    std::cout << "after " << Seconds(back - began).count() << " s without the broker all are back within "
              << Seconds(Clock::now() - back).count() << " s\n";

    const appliance::Finished status = fleet({"--json", "status"});
    const nlohmann::json list = nlohmann::json::parse(status.output, nullptr, false);
    ASSERT_EQ(list.size(), size);
    for (const nlohmann::json& decoder : list) {
        EXPECT_EQ(decoder["online"], true) << decoder;
        EXPECT_EQ(decoder["running"], true) << decoder;
    }

    decoders.front()->bridge().signal(SIGKILL);
    EXPECT_TRUE(again.waitForPayload("site/" + decoders.front()->name() + "/availability", "offline"));
    EXPECT_THAT(fleet({"status"}).output, HasSubstr("lost, last seen"));
    const appliance::Finished partly = fleet({"select", "Gate"});
    EXPECT_EQ(partly.status, 0) << "one that is offline is no failure";
    EXPECT_THAT(partly.output, HasSubstr(decoders.front()->name() + ": offline"));
}

TEST_F(MqttFleet, BrokerThatIsAwayIsNamedWithoutItsPassword) {
    broker->stop();
    const appliance::Finished status =
        appliance::runToEnd({Appliance::program("decoderctl"), "--fleet",
                             "mqtt://hall:s3cret@127.0.0.1:" + std::to_string(broker->port()), "status"},
                            {});
    EXPECT_EQ(status.status, 1);
    EXPECT_THAT(status.errors, HasSubstr("no connection to the broker"));
    EXPECT_THAT(status.errors, testing::Not(HasSubstr("s3cret")));
    EXPECT_EQ(fleet({"connect"}).status, 2) << "only three commands are for many decoders";
    EXPECT_EQ(fleet({"--group", "a", "--decoder", "b", "status"}).status, 2);
}

} // namespace
