#include "appliance/input/fuzz/targets.h"

#include "appliance/input/depacketizer.h"
#include "appliance/input/gateway_socket.h"
#include "appliance/input/web_access.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t mostSent = 64 * 1024; // a socket takes as much at once

void require(bool promise) {
    if (!promise)
        std::abort();
}

std::string_view viewOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A request that was read is sent and read again as the same one.
void checkRequest(const std::string& text) {
    const auto request = input::readRequest(text);
    if (!request)
        return;
    require(request->clockRate > 0);
    const std::string again = input::textOf(*request);
    const auto second = input::readRequest(again);
    require(second && input::textOf(*second) == again);
}

std::string_view takeLine(std::string_view& text) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    return line;
}

} // namespace

int fuzzRequest(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const std::size_t count = std::min(size, mostSent);
    require(send(ends[0], data, count, MSG_NOSIGNAL) == static_cast<ssize_t>(count));
    close(ends[0]);
    std::size_t taken = 0;
    try {
        input::GatewaySocket socket(ends[1]);
        for (;;) {
            const auto [channel, bytes] = socket.receive();
            taken += 4 + bytes.size();
            require(taken <= count);
            if (channel == input::ToInput::request)
                checkRequest(bytes);
        }
    } catch (const input::GatewayGone&) {
        close(ends[1]);
    }
    return 0;
}

int fuzzMedia(const std::uint8_t* data, std::size_t size) {
    constexpr const char* codecs[] = {"VP8", "VP9", "AV1"};
    std::string_view bytes = viewOf(data, size);
    if (bytes.empty())
        return 0;
    std::size_t fed = 0;
    const auto depacketizer =
        input::Depacketizer::make(codecs[static_cast<std::uint8_t>(bytes[0]) % std::size(codecs)],
                                  [&](std::string_view picture, std::int64_t /*time*/) {
                                      // AV1 gets a few bytes of its own for each unit.
                                      require(!picture.empty() && picture.size() <= 16 + 8 * fed);
                                  });
    require(depacketizer != nullptr);
    bytes.remove_prefix(1);
    while (bytes.size() >= 2) {
        const std::size_t length =
            std::min<std::size_t>(static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[0])) << 8 |
                                      static_cast<std::uint8_t>(bytes[1]),
                                  bytes.size() - 2);
        fed += length;
        depacketizer->add(bytes.substr(2, length));
        bytes.remove_prefix(2 + length);
    }
    return 0;
}

int fuzzWebAnswer(const std::uint8_t* data, std::size_t size) {
    std::string_view text = viewOf(data, size);
    const std::string url = "http://camera:80/" + std::string(takeLine(text));
    const std::string_view type = takeLine(text);
    for (const input::WebForm form :
         {input::webFormOf(url), input::webFormOfType(type), input::webFormOfBytes(text)}) {
        const input::WebAccess access(
            {.kind = input::Kind::web, .place = url, .password = "word", .user = "me", .form = form});
        require(access.url() == "http://me:word@camera:80/" + url.substr(17));
        require(access.place() == "camera:80");
        const std::string protocols = std::string(access.protocols()) + ',';
        require(protocols.find("file,") == std::string::npos &&
                protocols.find("concat") == std::string::npos);
        require((protocols.find("udp,") != std::string::npos) == (form == input::WebForm::session));
        require(std::string(access.formats()).find("concat") == std::string::npos);
    }
    return 0;
}
