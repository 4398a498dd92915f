#include <gtest/gtest.h>

#include <string>

#include "server/record_server.h"

namespace {

struct Answer {
    int status;
    std::string result;
};

Answer Send(TRecordServer& server, const std::string& text) {
    Answer a;
    a.result = "stale";
    a.status = server.Command(text, a.result);
    return a;
}

struct ServerCase {
    std::string command;
    int status;
    std::string result;
};

class IdleServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(IdleServer, Answers) {
    TRecordServer server;
    const Answer a = Send(server, GetParam().command);
    EXPECT_EQ(a.status, GetParam().status) << GetParam().command;
    EXPECT_EQ(a.result, GetParam().result) << GetParam().command;
    EXPECT_EQ(server.State(), rsIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleServer,
    ::testing::Values(ServerCase{"get recording", 0, "0"}, ServerCase{"GET PAUSED", 0, "0"},
                      ServerCase{"get recording extra words", 0, "0"}, ServerCase{"rec", 1, ""},
                      ServerCase{"", 1, ""}, ServerCase{"get", 4, ""}, ServerCase{"get foo", 4, ""},
                      ServerCase{"stop", 0, ""}, ServerCase{"pause", 10, ""}, ServerCase{"resume", 10, ""},
                      ServerCase{"output folder x", 1, ""}, ServerCase{"output file", 1, ""},
                      ServerCase{"output file \"\"", 1, ""}, ServerCase{"output", 1, ""},
                      ServerCase{"statistics get buffer percent", 10, ""},
                      ServerCase{"\"get\" recording", 0, "0"}, ServerCase{"\x01\xff\xfe get", 1, ""},
                      ServerCase{"\"unterminated", 1, ""}));

TEST(RecordServer, OutputFileKeepsTheNameUnchangedAndQuoted) {
    TRecordServer server;
    EXPECT_EQ(Send(server, "OUTPUT  File   \"My Song.ogg\"").status, csOk);
    EXPECT_EQ(server.OutputFileName(), "My Song.ogg");
    EXPECT_EQ(Send(server, "output file C:\\rec\\A.OGG trailing").status, csOk);
    EXPECT_EQ(server.OutputFileName(), "C:\\rec\\A.OGG");
    EXPECT_EQ(Send(server, "output file \"\"").status, csSyntax);
    EXPECT_EQ(server.OutputFileName(), "C:\\rec\\A.OGG");
}

TEST(RecordServer, KeywordsIgnoreCase) {
    TRecordServer server;
    for (const char* text : {"STOP", "sToP", "stop"})
        EXPECT_EQ(Send(server, text).status, csOk);
    for (const char* text : {"GET RECORDING", "get recording", "Get Recording"}) {
        EXPECT_EQ(Send(server, text).result, "0");
    }
}

}  // namespace
