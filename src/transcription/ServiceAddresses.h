#pragma once

#include <QUrl>

#include "platform/HttpError.h"
#include "platform/Result.h"

// A service's address, or why no request may go there: plain http to
// another machine (AddressRule), which would carry the key in clear.
using ServiceAddress = Result<QUrl, HttpError>;

// Where the cloud services are reached. Each base address is a built-in
// constant unless its environment variable names another one
// (TALVEX_OPENAI_BASE_URL, TALVEX_DASHSCOPE_BASE_URL, TALVEX_DEEPSEEK_BASE_URL);
// the variables are read at every call, so every request follows them.
namespace ServiceAddresses {
inline constexpr auto kOpenAIBase = "https://api.openai.com";
inline constexpr auto kDashScopeBase = "https://dashscope.aliyuncs.com";
inline constexpr auto kDeepSeekBase = "https://api.deepseek.com";

ServiceAddress openAITranscriptions();    // + "/v1/audio/transcriptions"
ServiceAddress openAIChatCompletions();   // + "/v1/chat/completions"
ServiceAddress dashScopeGeneration();     // + "/api/v1/services/aigc/multimodal-generation/generation"
ServiceAddress deepSeekChatCompletions(); // + "/chat/completions"
}
