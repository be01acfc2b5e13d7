#include "bench/detection_cost.h"

#include "detect/detection.h"
#include "tests/appliance/appliance.h"
#include "tests/fakes/network_namespace.h"
#include "tests/support/delayed_relay.h"
#include "tests/support/programs.h"

#include <libcommon/clock.h>
#include <libcommon/status.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <unistd.h>

namespace bench {

namespace {

namespace fs = std::filesystem;

constexpr int statusId = 0;
constexpr unsigned short httpPort = 80;
constexpr unsigned short rtspPort = 554;
constexpr unsigned short httpsPort = 443;
constexpr unsigned short farHttpPort = 8080; // of an encoder that is behind relays
constexpr unsigned short farRtspPort = 8554;
constexpr unsigned short farHttpsPort = 8443;

// ---- Process-wide state: the folder of this process, with the appliance's root in it. Made by enterBench().
class Folder {
public:
    Folder() : path_((fs::temp_directory_path() / "detection-bench-XXXXXX").string()) {
        if (mkdtemp(path_.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        fs::create_directories(path_ + "/etc/decoder");
    }
    ~Folder() { fs::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const Folder& folder() {
    static const Folder one;
    return one;
}

appliance::Finished runTool(const std::string& name, std::vector<std::string> arguments) {
    const std::string program = findProgram(name);
    if (program.empty())
        return {};
    arguments.insert(arguments.begin(), program);
    return appliance::runToEnd(arguments, {});
}

// Delays the loopback interface during the object's life.
class DelayedLoopback {
public:
    explicit DelayedLoopback(std::chrono::milliseconds eachWay)
        : delayed_(runTool("tc", {"qdisc", "add", "dev", "lo", "root", "netem", "delay",
                                  std::to_string(eachWay.count()) + "ms"})
                       .status == 0) {}
    ~DelayedLoopback() {
        if (delayed_)
            runTool("tc", {"qdisc", "del", "dev", "lo", "root"});
    }
    DelayedLoopback(const DelayedLoopback&) = delete;
    DelayedLoopback& operator=(const DelayedLoopback&) = delete;
    bool delayed() const { return delayed_; }

private:
    bool delayed_;
};

// Discards what a detection prints. Descriptor 0 is opened as well, because a detection of RTSP over HTTP closes it.
class QuietProcess {
public:
    QuietProcess() : input_(dup(STDIN_FILENO)), output_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        close(nothing);
    }
    ~QuietProcess() {
        std::fflush(stdout);
        dup2(input_, STDIN_FILENO);
        dup2(output_, STDOUT_FILENO);
        close(input_);
        close(output_);
    }
    QuietProcess(const QuietProcess&) = delete;
    QuietProcess& operator=(const QuietProcess&) = delete;

private:
    int input_;
    int output_;
};

// A video-encoder of that kind on the usual ports of 127.0.0.1.
class RemoteEncoder {
public:
    RemoteEncoder(const StreamKind& kind, bool relayed, std::chrono::milliseconds eachWay) {
        const std::string log = folder().path() + "/encoder.log";
        fs::remove(log);
        std::vector<std::string> command{appliance::Appliance::program("video-encoder"), "--http",
                                         std::to_string(relayed ? farHttpPort : httpPort), "--rtsp",
                                         std::to_string(relayed ? farRtspPort : rtspPort)};
        command.insert(command.end(), kind.encoder.begin(), kind.encoder.end());
        if (kind.https)
            command.insert(command.end(), {"--https", std::to_string(relayed ? farHttpsPort : httpsPort)});
        if (!kind.user.empty())
            command.insert(command.end(), {"--user", kind.user, "--password", kind.user});
        process_ = std::make_unique<appliance::Process>(command, std::map<std::string, std::string>{}, log);
        const auto ports = [&log] { return appliance::readFile(log).find("http="); };
        if (!appliance::eventually([&] { return ports() != std::string::npos || !process_->running(); }) ||
            !process_->running())
            throw std::runtime_error("video-encoder does not start:\n" + appliance::readFile(log));
        // A port that the encoder does not have is refused by the relay as well.
        for (const auto& [name, port, farPort] :
             {std::tuple("http=", httpPort, farHttpPort), std::tuple("rtsp=", rtspPort, farRtspPort),
              std::tuple("https=", httpsPort, farHttpsPort)})
            if (relayed && appliance::readFile(log).find(name + std::to_string(farPort)) != std::string::npos)
                relays_.push_back(std::make_unique<scripted::DelayedRelay>(port, farPort, eachWay));
    }

    int connections() const { return sum(&scripted::DelayedRelay::connections); }
    int exchanges() const { return sum(&scripted::DelayedRelay::exchanges); }

private:
    std::unique_ptr<appliance::Process> process_;
    std::vector<std::unique_ptr<scripted::DelayedRelay>> relays_;

    int sum(int (scripted::DelayedRelay::*count)() const) const {
        int total = 0;
        for (const auto& relay : relays_)
            total += ((*relay).*count)();
        return total;
    }
};

// The number of refused connections in this network namespace, from the kernel's counters.
int refusedConnections() {
    std::istringstream table(appliance::readFile("/proc/self/net/snmp"));
    std::vector<std::string> names;
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        std::vector<std::string> row{std::istream_iterator<std::string>(words), {}};
        if (row.empty() || row.front() != "Tcp:")
            continue;
        const auto at = std::find(names.begin(), names.end(), "AttemptFails");
        if (at != names.end())
            return std::stoi(row.at(static_cast<std::size_t>(at - names.begin())));
        names = std::move(row);
    }
    throw std::runtime_error("the kernel does not count refused connections");
}

double milliseconds(std::int64_t microseconds) {
    return static_cast<double>(microseconds) / 1000.0;
}

// The detection's trace has a line "BEGAN TOOK RTP and RTCP ..." for each wait.
double mediaWaitOf(const std::string& trace) {
    std::istringstream lines(trace);
    double sum = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        double began = 0;
        double took = 0;
        std::string what;
        if (words >> began >> took && std::getline(words, what) && what.starts_with(" RTP and RTCP"))
            sum += took;
    }
    return sum;
}

Cost detect(const StreamKind& kind, int timeout) {
    appliance::writeFile(folder().path() + "/etc/decoder/decoder.conf",
                         "[Decoder]\nAutoDetectTimeout = " + std::to_string(timeout) +
                             "\n[Network.TLS]\nVerify = no\n");
    SourceEntry entry;
    entry.address = kind.https ? "127.0.0.1:" + std::to_string(httpsPort) : "127.0.0.1";
    entry.userName = kind.user;
    entry.password = kind.user;
    entry.sourceNumber = 1;
    Cost cost;
    {
        const QuietProcess quiet;
        const std::int64_t began = gettimeusec();
        detectSource(entry, statusId);
        cost.total = milliseconds(gettimeusec() - began);
    }
    cost.type = entry.detectedOK ? entry.detectedType : 0;
    cost.trace = status(statusId, "DetectionTrace");
    cost.mediaWait = mediaWaitOf(cost.trace);
    return cost;
}

using Arguments = std::vector<std::string>;

bool ffprobeFinds(const Arguments& stream) {
    Arguments arguments{"-v", "error", "-show_entries", "stream=codec_name"};
    arguments.insert(arguments.end(), stream.begin(), stream.end());
    return runTool("ffprobe", arguments).output.find("codec_name") != std::string::npos;
}

// It gets the URL, the last of ffprobe's arguments. It tries the ways of RTSP by itself.
bool discovererFinds(const Arguments& stream) {
    const std::string output = runTool("gst-discoverer-1.0", {"-t", "5", stream.back()}).output;
    return output.find("video") != std::string::npos &&
           output.find("Done discovering") != std::string::npos &&
           output.find("Analyzing URI timed out") == std::string::npos;
}

// The parameters that a detection asks for, with their answers, on one connection.
void askForParameters() {
    Arguments arguments{"--silent", "--max-time", "10"};
    for (const char* group : {"Properties.API.HTTP.Version", "Brand.ProdFullName", "ImageSource.NbrOfSources",
                              "Image.Rotation", "Properties.Image.Format"})
        arguments.push_back(std::string("http://127.0.0.1/vexo-cgi/view/param.cgi?action=list&group=") +
                            group);
    runTool("curl", arguments);
}

template<class Finds>
Cost::Peer measurePeer(Finds finds, const StreamKind& kind, const std::vector<Arguments>& before) {
    const std::int64_t began = gettimeusec();
    askForParameters();
    bool early = false;
    for (const Arguments& stream : before)
        early = early || finds(stream);
    const std::int64_t told = gettimeusec();
    Cost::Peer peer;
    if (!finds(kind.ffprobe))
        return peer;
    peer.told = milliseconds(gettimeusec() - told);
    if (!early)
        peer.asking = milliseconds(gettimeusec() - began);
    return peer;
}

// The same, without those that differ only in options, which gst-discoverer does not get.
std::vector<Arguments> otherAddresses(const StreamKind& kind) {
    std::vector<Arguments> others;
    for (const Arguments& stream : kind.before)
        if (stream.back() != kind.ffprobe.back())
            others.push_back(stream);
    return others;
}

const Arguments mjpegStream{"-f", "mpjpeg", "http://127.0.0.1/vexo-cgi/mjpg/video.cgi"};
const Arguments mpeg2Stream{"http://127.0.0.1/vexo-cgi/mpeg2/video.cgi"};
const Arguments guide{"-protocol_whitelist", "http,tcp,udp,rtp", "http://127.0.0.1/view/sdp/guide.sdp"};

Arguments rtspStream(const std::string& transport, const std::string& port = "") {
    return {"-rtsp_transport", transport, "rtsp://127.0.0.1" + port + "/mpeg4/1/media.orv"};
}

// The peers are told whether the encoder has RTSP at all: the decoder reads that from the image formats.
StreamKind kindOf(const std::string& name, int type, const Arguments& stream,
                  const std::vector<Arguments>& before) {
    return {name, type, {"--kinds", name}, "", stream, false, before};
}

} // namespace

const std::vector<StreamKind>& streamKinds() {
    const Arguments multicast = rtspStream("udp_multicast");
    const Arguments unicast = rtspStream("udp");
    static const std::vector<StreamKind> kinds{
        kindOf("mjpeg", TYPE_MJPEG, mjpegStream, {guide, mpeg2Stream}),
        {"mjpeg, password",
         TYPE_MJPEG,
         {"--kinds", "mjpeg"},
         "viewer",
         {"-f", "mpjpeg", "http://viewer:viewer@127.0.0.1/vexo-cgi/mjpg/video.cgi"}},
        {"mjpeg, https",
         TYPE_MJPEG,
         {"--kinds", "mjpeg"},
         "",
         {"-f", "mpjpeg", "https://127.0.0.1/vexo-cgi/mjpg/video.cgi"},
         true},
        kindOf("mpeg2", TYPE_MPEG2, mpeg2Stream, {guide}),
        kindOf("sdp", TYPE_SDP, guide, {}),
        kindOf("rtsp-unicast", TYPE_RTSP_UNICAST, unicast, {multicast}),
        kindOf("rtsp-multicast", TYPE_RTSP_MULTICAST, multicast, {}),
        kindOf("rtsp-tcp", TYPE_RTSP_TCP, rtspStream("tcp"), {multicast, unicast}),
        {"rtsp, no packets", TYPE_RTSP_TCP, {"--kinds", "rtsp-unicast", "--fault", "no-rtp"}, "", {}, false},
        kindOf("rtsp-http", TYPE_RTSP_HTTP, rtspStream("http", ":80"), {rtspStream("tcp")}),
    };
    return kinds;
}

std::string enterBench() {
    if (std::string reason = enterNetworkNamespace(); !reason.empty())
        return reason;
    setenv("APPLIANCE_ROOT", folder().path().c_str(), 1);
    setenv("LIBCOMMON_LOG", (folder().path() + "/log").c_str(), 1);
    return "";
}

bool kernelDelays() {
    static const bool does = DelayedLoopback(std::chrono::milliseconds(1)).delayed();
    return does;
}

Cost detectOnce(const StreamKind& kind, Way way, std::chrono::milliseconds eachWay, int timeout,
                bool withPeers) {
    const bool relayed = way == Way::Counted || (way == Way::Delayed && !kernelDelays());
    // A short delay also when counting, so that a relay sees connections that close at once.
    const RemoteEncoder encoder(kind, relayed, way == Way::Delayed ? eachWay : std::chrono::milliseconds(5));
    std::unique_ptr<DelayedLoopback> slowNetwork;
    if (way == Way::Delayed && !relayed)
        slowNetwork = std::make_unique<DelayedLoopback>(eachWay);
    const int refusedBefore = refusedConnections();
    Cost cost = detect(kind, timeout);
    cost.refused = refusedConnections() - refusedBefore;
    cost.connections = encoder.connections();
    cost.exchanges = encoder.exchanges();
    if (withPeers && !kind.ffprobe.empty()) {
        cost.ffprobe = measurePeer(ffprobeFinds, kind, kind.before);
        cost.discoverer = measurePeer(discovererFinds, kind, otherAddresses(kind));
    }
    return cost;
}

} // namespace bench
