#pragma once

#include "reader/ControliD.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A scripted stand-in for the reader library: it records every call with its arguments,
// answers from a script, and counts what it hands out and gets back.
class FakeReaderLibrary {
public:
    FakeReaderLibrary();
    ~FakeReaderLibrary();
    FakeReaderLibrary(const FakeReaderLibrary&) = delete;
    FakeReaderLibrary& operator=(const FakeReaderLibrary&) = delete;

    const CidbioFunctions& functions() const { return mFunctions; }

    // Answers: a queue per function, then its default.
    void answer(const std::string& function, int code) { mQueued[function].push_back(code); }
    void answerAlways(const std::string& function, int code) { mDefaults[function] = code; }

    // The reader's content.
    std::vector<std::int64_t> ids;                    // listed by GetTemplateIDs (nullptr when empty)
    std::map<std::int64_t, std::string> templates;   // handed out by GetTemplate
    std::deque<std::string> captures;                 // handed out by successive captures
    std::string version = "1.0.0";
    std::string serial = "12345";
    std::string model = "iDBio";
    // In the system code page, as the library hands them out.
    std::map<int, std::string> messages{{-2, "Leitor n\xE3o encontrado"}, {-6, "Tempo esgotado"}};
    // Templates that match one another: MatchTemplates answers 0 for a pair in here.
    std::function<bool(const std::string&, const std::string&)> matches = [](const std::string& a,
                                                                             const std::string& b) { return a == b; };
    std::function<void()> duringCapture; // runs on the window's thread while the capture waits
    std::function<void()> duringSave;    // likewise, while SaveTemplate stores
    std::function<void()> duringInit;    // likewise, while Init opens the reader
    std::function<void()> insideInit;    // then on the reader's thread, before Init returns

    std::vector<std::string> calls;                   // "Init", "GetTemplate(2)", ...
    std::map<std::int64_t, std::string> saved;        // what SaveTemplate stored
    int outstanding() const { return mHandedOut; }    // buffers handed out and not freed
    int freedTwice() const { return mFreedTwice; }

    static FakeReaderLibrary& current();

private:
    friend struct FakeEntryPoints;
    int code(const std::string& function, int fallback);
    char* handOut(const std::string& text);
    void give(void* buffer);
    void take(void* buffer);

    CidbioFunctions mFunctions;
    std::map<std::string, std::deque<int>> mQueued;
    std::map<std::string, int> mDefaults;
    std::vector<void*> mLive;
    int mHandedOut = 0;
    int mFreedTwice = 0;
};
