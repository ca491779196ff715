// A stand-in for the application library under wine: an "engine" whose view is a plain
// child window. It writes what the main window asked of it to stand_in_record.txt in the
// working folder, and crashes on a worker thread when KORVEL_STAND_IN_CRASH is set.
#include "engine_api.h"

#include <cstdio>
#include <cstdlib>
#include <string>

struct KorvelEngine
{
    HWND view = nullptr;
};

namespace {

void record(const std::string &line)
{
    if (FILE *file = std::fopen("stand_in_record.txt", "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

bool exists(const wchar_t *path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

DWORD WINAPI crashOnWorker(void *)
{
    Sleep(300);
    *static_cast<volatile int *>(nullptr) = 1;
    return 0;
}

} // namespace

extern "C" {

__declspec(dllexport) KorvelEngine *KorvelEngineCreate(const KorvelEngineProject *project)
{
    std::string arguments;
    for (int i = 0; i < project->argumentCount; ++i)
        arguments += std::string(i ? "|" : "") + project->arguments[i];
    record("arguments: " + arguments);
    record(std::string("assets: ") + (exists(project->assetsPath) ? "found" : "missing"));
    return new KorvelEngine;
}

__declspec(dllexport) HWND KorvelEngineCreateView(KorvelEngine *engine, HWND parent, int width, int height)
{
    engine->view = CreateWindowW(L"STATIC", L"stand-in view", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parent,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    record("view: " + std::to_string(width) + "x" + std::to_string(height));
    if (std::getenv("KORVEL_STAND_IN_CRASH"))
        CloseHandle(CreateThread(nullptr, 0, crashOnWorker, nullptr, 0, nullptr));
    return engine->view;
}

__declspec(dllexport) void KorvelEngineRegisterPlugin(KorvelEngine *, const char *name)
{
    record(std::string("plugin: ") + name);
}

__declspec(dllexport) void KorvelEngineOnNextFrame(KorvelEngine *, KorvelEngineFrameCallback callback, void *context)
{
    callback(context);
}

__declspec(dllexport) void KorvelEngineDestroy(KorvelEngine *engine)
{
    record("destroyed");
    if (engine->view && IsWindow(engine->view))
        DestroyWindow(engine->view);
    delete engine;
}

} // extern "C"
