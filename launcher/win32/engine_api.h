#pragma once

// What the Windows main window asks of the UI engine, which lives in the application
// library (data\app.so) and is loaded at run time. Plain C, so that any compiler's
// library can answer it.

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorvelEngine KorvelEngine;

typedef struct KorvelEngineProject
{
    const wchar_t *assetsPath;
    const wchar_t *icuDataPath;
    const wchar_t *applicationLibraryPath;
    int argumentCount;
    const char *const *arguments; /* UTF-8, without the program name */
} KorvelEngineProject;

typedef void (*KorvelEngineFrameCallback)(void *context);

/* Null when the engine cannot start. */
typedef KorvelEngine *(*KorvelEngineCreateFn)(const KorvelEngineProject *project);
/* The view controller: a child window of `parent` of that size in pixels; null on failure. */
typedef HWND (*KorvelEngineCreateViewFn)(KorvelEngine *engine, HWND parent, int width, int height);
typedef void (*KorvelEngineRegisterPluginFn)(KorvelEngine *engine, const char *name);
/* Nonzero when the engine handled the top-level window's message; the result is then set. */
typedef int (*KorvelEngineHandleMessageFn)(KorvelEngine *engine, HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam, LRESULT *result);
typedef void (*KorvelEngineReloadFontsFn)(KorvelEngine *engine);
typedef void (*KorvelEngineOnNextFrameFn)(KorvelEngine *engine, KorvelEngineFrameCallback callback, void *context);
typedef void (*KorvelEngineForceRedrawFn)(KorvelEngine *engine);
/* Destroys the view and shuts the engine down. */
typedef void (*KorvelEngineDestroyFn)(KorvelEngine *engine);

#ifdef __cplusplus
}
#endif
