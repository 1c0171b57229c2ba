// Input from the caller and the local keyboard in one polling loop that also
// keeps the time limits, the keyboard time-out and the carrier watch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/session.h"

namespace kx {

// Reads an answer into con.inputText. maxLength <= 0 means no limit; a full
// answer waits for Enter (autoReturn 1 completes a one-key prompt at its key);
// echo 1 echoes typing. timeoutSeconds without a key (0 = never) ends it with an
// empty answer and con.inputTimedOut set, what was typed in con.typedBeforeTimeout.
void GetInput(Session& s, int maxLength, int32_t timeoutSeconds, int echoFg, int echoBg, int autoReturn,
              std::string_view prompt, int promptFg, int promptBg, int row, int col, int echo);
// " Press (ENTER) to Continue " and waits for Enter.
void PressEnter(Session& s);
// The same with "or (E) to Exit"; one key, left in con.inputText.
void PressEnterOrExit(Session& s);
// Ends the call on a keyboard time-out or expired time; re-initialises an idle line.
void CheckTimeLimits(Session& s, int32_t& lastKeySeconds);
// The caller is gone: tells the sysop and ends the call without goodbye texts.
[[noreturn]] void HandleCarrierLoss(Session& s);
// 1 = discard the caller's pending input (type-ahead too), 2 = the local keys, other = both.
void FlushInput(Session& s, int which);
// A key string as a number: first byte + 256 x second byte; stored in lastKeyCode.
int16_t KeyCode(Session& s, std::string_view key);
// The caller or the sysop did something (a transfer, a chat, a shell ended):
// the keyboard time-out starts again.
void NoteActivity(Session& s);
// Opens the caller's line as at start-up; false when the driver cannot be used.
bool OpenCallerLine(Session& s);

}  // namespace kx
