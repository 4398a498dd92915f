/*
 * Lists capture devices by asking the sound server for its sources, and reads ALSA's pcm name
 * hints only when no server runs at all. Each device is a name plus a description. A callback
 * gathers the server's list: it runs once per source, then once more to end the list, which marks
 * the list done and signals the waiting thread. The request and the wait both start with the
 * session locked.
 */
#include "capture/capture_devices.h"
// Listed through the sound server or ALSA.

#include <cstdlib>

#include "capture/alsa/alsa_library.h"
#include "capture/pulse/pulse_session.h"
#include "capture/sound_libraries.h"

namespace {

// Each step with the server, the connect and the list, is given this many milliseconds.
constexpr int kAnswerMs = 3000;

struct TSourceList {
    TPulseSession* session;
    std::vector<TCaptureDevice>* devices;
    bool done = false;
};

void SourceListed(pa_context* /*c*/, const pa_source_info* info, int eol, void* data) {
    auto* list = static_cast<TSourceList*>(data);
    // Any call other than a source with eol 0 ends the wait, including the end marker.
    if (eol == 0 && info != nullptr) {
        list->devices->push_back(
            {info->name != nullptr ? info->name : "", info->description != nullptr ? info->description : ""});
        return;
    }
    list->done = true;
    list->session->Signal();
}

bool ListServerSources(std::vector<TCaptureDevice>& devices, bool& noServer, std::string& error) {
    TPulseSession session;
    if (!session.Connect(kAnswerMs)) {
        noServer = session.NoServer();
        error = session.Error();
        return false;
    }
    TForeignAllocations foreign;
    TSourceList list{&session, &devices};
    const TPulseLibrary& pa = session.Pulse();
    session.Lock();
    pa_operation* op = pa.context_get_source_info_list(session.Context(), &SourceListed, &list);
    // Without an operation there is no wait and the listing fails. An operation is released
    // whether or not its list finished.
    const bool done = op != nullptr && session.WaitUntil([&list] { return list.done; }, kAnswerMs);
    if (op != nullptr)
        pa.operation_unref(op);
    session.Unlock();
    if (!done)
        error = "the sound server did not list its sources";
    return done;
}

std::string HintText(const TAlsaLibrary& alsa, void* hint, const char* id) {
    char* value = alsa.device_name_get_hint(hint, id);
    if (value == nullptr)
        return "";
    std::string text = value;
    std::free(value);
    return text;
}

bool ListAlsaDevices(std::vector<TCaptureDevice>& devices, std::string& error) {
    TForeignAllocations foreign;
    const TAlsaLibrary* alsa = AlsaLibrary();
    if (alsa == nullptr) {
        error = kAlsaLibraryMissing;
        return false;
    }
    void** hints = nullptr;
    // Card -1 asks for the hints of every card. The loop below stops at the array's null entry.
    if (alsa->device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) {
        error = "ALSA lists no devices";
        return false;
    }
    for (void** hint = hints; *hint != nullptr; ++hint) {
        const std::string io = HintText(*alsa, *hint, "IOID");
        std::string name = HintText(*alsa, *hint, "NAME");
        // A hint without IOID serves both directions and is kept. Output-only hints, unnamed ones
        // and the "null" device are skipped, so IOID "Output" drops a device.
        if ((!io.empty() && io != "Input") || name.empty() || name == "null")
            continue;
        std::string description = HintText(*alsa, *hint, "DESC");
        // Line breaks become commas so each description stays on one line.
        for (char& c : description) {
            if (c == '\n')
                c = ',';
        }
        devices.push_back({name, description.empty() ? name : description});
    }
    alsa->device_name_free_hint(hints);
    return true;
}

}  // namespace

bool ListCaptureDevices(std::vector<TCaptureDevice>& devices, std::string& error, bool* complete) {
    devices.clear();
    SilenceSoundLibraries();
    bool noServer = false;
    const bool listed = ListServerSources(devices, noServer, error);
    // complete is false only when no server runs and the list falls to ALSA. A server that listed,
    // or one that runs but failed to answer, counts as complete.
    if (complete != nullptr)
        *complete = listed || !noServer;
    if (listed)
        return true;
    // A server that runs but does not answer is not a reason to show other devices.
    if (!noServer)
        return false;
    // Drops anything a failed server listing added before ALSA fills the list.
    devices.clear();
    return ListAlsaDevices(devices, error);
}
