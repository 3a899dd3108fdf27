#include <gtest/gtest.h>

#include "support/QStringPrinter.h"
#include "transcription/ServiceAddresses.h"

TEST(ServiceAddresses, FollowTheEnvironmentAtEveryCall)
{
    qunsetenv("TALVEX_OPENAI_BASE_URL");
    qunsetenv("TALVEX_DEEPSEEK_BASE_URL");
    EXPECT_EQ(ServiceAddresses::openAITranscriptions().toString(),
              "https://api.openai.com/v1/audio/transcriptions");
    EXPECT_EQ(ServiceAddresses::deepSeekChatCompletions().toString(),
              "https://api.deepseek.com/chat/completions");
    qputenv("TALVEX_OPENAI_BASE_URL", "http://127.0.0.1:9/");
    qputenv("TALVEX_DASHSCOPE_BASE_URL", "http://127.0.0.1:8");
    EXPECT_EQ(ServiceAddresses::openAIChatCompletions().toString(),
              "http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ(ServiceAddresses::dashScopeGeneration().toString(),
              "http://127.0.0.1:8/api/v1/services/aigc/multimodal-generation/generation");
    qunsetenv("TALVEX_OPENAI_BASE_URL");
    qunsetenv("TALVEX_DASHSCOPE_BASE_URL");
}
