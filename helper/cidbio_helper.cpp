// cidbio-helper: loads the reader library and runs the reader's operations on it for the program,
// one whole operation per request over the program's pipe. The program never loads the vendor's
// library itself: a crash or a hang in it ends this process, not the window. Built for each
// bitness a library may have; it ends when the program closes the pipe.
#include "helper/HelperPlatform.h"
#include "helper/LibraryServer.h"

#include <string>
#include <vector>

int main()
{
    helper::endAtOnceOnCrash();
    helper::ProgramPipe pipe = helper::ProgramPipe::claimStandardStreams();
    // The program speaks first, so nothing is loaded for a program that is not there any more.
    std::string request;
    if (!pipe.read(request) || !cidbio_wire::isHello(request))
        return 2;
    helper::LoadedLibrary library = helper::loadReaderLibrary();
    helper::LibraryExports exports;
    if (library.handle) {
        std::vector<std::string> missing;
        exports = helper::findExports([&](const std::string& name) { return helper::findSymbol(library.handle, name); },
                                      missing);
        for (const std::string& name : missing)
            library.found.missingFunctions += (library.found.missingFunctions.empty() ? "" : ", ") + name;
    }
    if (!pipe.write(cidbio_wire::helloReply(library.found)))
        return 0;
    if (!library.handle || !library.found.missingFunctions.empty())
        return 0; // nothing to serve; the program says why
    // A sign of life that cannot be written changes nothing: the answer's write then fails too.
    const helper::LibraryServer server(helper::tableOf(exports), [&pipe] { pipe.write(cidbio_wire::signOfLife()); });
    while (pipe.read(request)) {
        const std::string reply = server.serve(request);
        if (reply.empty())
            return 2; // no request of this wire: nothing after it can be trusted
        if (!pipe.write(reply))
            return 0;
    }
    return 0;
}
