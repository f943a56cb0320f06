/* The floor under the settings run: the work of `zelcam.exe -d= -b= -bg= -q`
 * written in plain C, with no runtime beyond the C library's. It writes the
 * same record (time of day with milliseconds, thread id, the arguments) to the
 * debugger output and, under the named mutex, appends it to the log file in
 * text mode, emptying a file over the limit; it calls the camera library as
 * the tool does and writes each line with one system call. What the tool
 * costs above this program is what its C++ and its structure cost.
 *
 * Only the settings are read (the first "-d=", "-b=" and "-bg=", and "-q");
 * nothing else of the tool's command line is handled. */
#include <windows.h>

#include <share.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zelcam.h"

#define LOG_FILE_LIMIT 10485760LL

static const char* find_value(int argc, char** argv, const char* prefix) {
    const size_t length = strlen(prefix);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], prefix, length) == 0) return argv[i] + length;
    }
    return NULL;
}

static void write_line(HANDLE out, const char* text) {
    char line[1024];
    const int length = snprintf(line, sizeof line, "%s\r\n", text);
    DWORD mode = 0;
    DWORD written = 0;
    if (length <= 0 || (size_t)length >= sizeof line) return;
    if (GetConsoleMode(out, &mode)) {
        wchar_t wide[1024];
        const int count = MultiByteToWideChar(CP_ACP, 0, line, length, wide, 1024);
        if (count > 0) WriteConsoleW(out, wide, (DWORD)count, &written, NULL);
    } else {
        WriteFile(out, line, (DWORD)length, &written, NULL);
    }
}

static void write_record(int argc, char** argv) {
    char record[4096];
    FILETIME now;
    ULARGE_INTEGER ticks;
    time_t seconds;
    struct tm local;
    int length;
    GetSystemTimePreciseAsFileTime(&now);
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    seconds = (time_t)((ticks.QuadPart - 116444736000000000ULL) / 10000000ULL);
    if (localtime_s(&local, &seconds) != 0) memset(&local, 0, sizeof local);
    length = snprintf(record, sizeof record, "%02d:%02d:%02d.%03d %lu INFO main:95 args [ ", local.tm_hour,
                      local.tm_min, local.tm_sec, (int)(ticks.QuadPart / 10000ULL % 1000ULL),
                      (unsigned long)GetCurrentThreadId());
    for (int i = 1; i < argc && length > 0 && (size_t)length < sizeof record; ++i) {
        length += snprintf(record + length, sizeof record - (size_t)length, "%s ", argv[i]);
    }
    if (length > 0 && (size_t)length < sizeof record) {
        snprintf(record + length, sizeof record - (size_t)length, " ] (%d)\n", argc - 1);
    }
    OutputDebugStringA(record);

    HANDLE mutex = CreateMutexA(NULL, FALSE, "ZelCamMainLoggerLock");
    const DWORD wait = mutex != NULL ? WaitForSingleObject(mutex, 1000) : WAIT_FAILED;
    const char* appdata = getenv("APPDATA");
    if (appdata != NULL && *appdata != '\0') {
        char path[MAX_PATH * 2];
        snprintf(path, sizeof path, "%s\\Zelvora Nimbrel\\zelcam.log", appdata);
        FILE* file = _fsopen(path, "a", _SH_DENYNO);
        if (file != NULL && _fseeki64(file, 0, SEEK_END) == 0 && _ftelli64(file) > LOG_FILE_LIMIT) {
            fclose(file);
            file = _fsopen(path, "w", _SH_DENYNO);
        }
        if (file != NULL) {
            fputs(record, file);
            fclose(file);
        }
    }
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
    if (mutex != NULL) CloseHandle(mutex);
}

int main(int argc, char** argv) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char line[1024];
    const char* camera = find_value(argc, argv, "-d=");
    const char* blur = find_value(argc, argv, "-b=");
    const char* background = find_value(argc, argv, "-bg=");
    write_record(argc, argv);
    if (camera != NULL) {
        const unsigned long id = strtoul(camera, NULL, 10);
        snprintf(line, sizeof line, "camera: %lu", id);
        write_line(out, line);
        zel_cam_select_camera((uint32_t)id);
    }
    if (blur != NULL) {
        long level = (long)(int32_t)(uint32_t)strtoul(blur, NULL, 10);
        level = level < 0 ? 0 : level > 10 ? 10 : level;
        snprintf(line, sizeof line, "setting blur level to %ld", level);
        write_line(out, line);
        zel_cam_set_blur_level((int32_t)level);
    }
    if (background != NULL) {
        snprintf(line, sizeof line, "setting background %s", background);
        write_line(out, line);
        zel_cam_set_bg_image(background);
    }
    if (find_value(argc, argv, "-q") != NULL) {
        snprintf(line, sizeof line, "%d", (int)zel_cam_can_blur());
        write_line(out, line);
    }
    return 0;
}
