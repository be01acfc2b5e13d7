#include "detect/rtsp_request.h"

#include "detect/decimal.h"
#include "detect/probe_connection.h"
#include "tests/fakes/fake_libcommon.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

using namespace detect;

RtspRequest request(RtspMethod method, const std::string& extraLine = "", ConnectMode mode = CONNECT_HTTP) {
    return {method, 7, "/mpeg4/2/media.orv", extraLine, "operator", "secret", mode};
}

TEST(RtspRequestText, DescribeAcceptsSdp) {
    EXPECT_EQ(buildRequest(request(RTSP_DESCRIBE)), "DESCRIBE /mpeg4/2/media.orv RTSP/1.0\r\n"
                                                    "CSeq: 7\r\n"
                                                    "Accept: application/sdp\r\n"
                                                    "\r\n");
}

TEST(RtspRequestText, SetupAsksForTrackOneWithItsTransport) {
    EXPECT_EQ(buildRequest(request(RTSP_SETUP, "Transport: RTP/AVP;multicast")),
              "SETUP /mpeg4/2/media.orv/trackID=1 RTSP/1.0\r\n"
              "CSeq: 7\r\n"
              "Transport: RTP/AVP;multicast\r\n"
              "\r\n");
}

TEST(RtspRequestText, PlayAndTeardownNameTheirSession) {
    EXPECT_EQ(buildRequest(request(RTSP_PLAY, "Session: 12")), "PLAY /mpeg4/2/media.orv RTSP/1.0\r\n"
                                                               "CSeq: 7\r\n"
                                                               "Session: 12\r\n"
                                                               "\r\n");
    EXPECT_EQ(buildRequest(request(RTSP_TEARDOWN, "Session: 12")), "TEARDOWN /mpeg4/2/media.orv RTSP/1.0\r\n"
                                                                   "CSeq: 7\r\n"
                                                                   "Session: 12\r\n"
                                                                   "\r\n");
}

TEST(RtspRequestText, PlayAndTeardownWithoutAnExtraLine) {
    EXPECT_EQ(buildRequest(request(RTSP_PLAY)), "PLAY /mpeg4/2/media.orv RTSP/1.0\r\nCSeq: 7\r\n\r\n");
    EXPECT_EQ(buildRequest(request(RTSP_TEARDOWN)),
              "TEARDOWN /mpeg4/2/media.orv RTSP/1.0\r\nCSeq: 7\r\n\r\n");
}

TEST(RtspRequestText, OptionsAsksAboutEverything) {
    EXPECT_EQ(buildRequest(request(RTSP_OPTIONS, "Session: 12")), "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n");
}

TEST(RtspRequestText, CredentialsGoWithModesTwoAndThreeOnly) {
    for (const ConnectMode mode : {CONNECT_AUTO, CONNECT_HTTP, CONNECT_UNKNOWN})
        EXPECT_EQ(buildRequest(request(RTSP_PLAY, "", mode)).find("Authorization"), std::string::npos)
            << mode;
    for (const ConnectMode mode : {CONNECT_HTTP_AUTH, CONNECT_HTTPS})
        EXPECT_EQ(buildRequest(request(RTSP_DESCRIBE, "", mode)),
                  "DESCRIBE /mpeg4/2/media.orv RTSP/1.0\r\n"
                  "CSeq: 7\r\n"
                  "Authorization: Basic b3BlcmF0b3I6c2VjcmV0\r\n"
                  "Accept: application/sdp\r\n"
                  "\r\n");
}

TEST(RtspRequestText, NameForTheTraceHasNoCredentials) {
    EXPECT_EQ(requestName(request(RTSP_DESCRIBE)), "DESCRIBE /mpeg4/2/media.orv");
    EXPECT_EQ(requestName(request(RTSP_SETUP, "Transport: x", CONNECT_HTTP_AUTH)),
              "SETUP /mpeg4/2/media.orv/trackID=1 with credentials, Transport: x");
}

TEST(RtspRequestText, MediaPathIsThatOfTheSource) {
    EXPECT_EQ(mediaPath(0), "/mpeg4/quad/media.orv");
    EXPECT_EQ(mediaPath(1), "/mpeg4/1/media.orv");
    EXPECT_EQ(mediaPath(12), "/mpeg4/12/media.orv");
}

TEST(RtspSequence, CountsFromZeroThroughTheLifeOfTheProcess) {
    fake::reset();
    fake::onParseResponseHeader = [](int, ResponseHeader& header) {
        header.statusCode = 200;
        return 0;
    };
    const SourceEntry entry;
    askRtsp(9, entry, RTSP_PLAY, "", CONNECT_HTTP);
    advanceCSeq();
    sendRtsp(9, entry, RTSP_TEARDOWN, "", CONNECT_HTTP);
    EXPECT_EQ(fake::written, "PLAY /mpeg4/quad/media.orv RTSP/1.0\r\nCSeq: 0\r\n\r\n"
                             "TEARDOWN /mpeg4/quad/media.orv RTSP/1.0\r\nCSeq: 1\r\n\r\n");
}

TEST(Decimal, ReadsDigitsAtTheStart) {
    EXPECT_EQ(decimalInt("42-43"), 42);
    EXPECT_EQ(decimalInt(" 7"), 7);
    EXPECT_EQ(decimalInt("-3"), -3);
    EXPECT_EQ(decimalInt("x1"), 0);
    EXPECT_EQ(decimalInt(""), 0);
    EXPECT_EQ(decimalInt("99999999999999999999"), INT_MAX);
    EXPECT_EQ(decimalInt("-99999999999999999999"), INT_MIN);
    EXPECT_EQ(decimal("4294967297"), 4294967297);
}

} // namespace
