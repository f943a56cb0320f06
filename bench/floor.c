/* The floor under the settings run: the work of `zelcam.exe -d= -b= -bg= -q`
 * written in plain C, with no runtime beyond the C library's, making the
 * same system calls. It takes the arguments as UTF-16 and narrows them,
 * writes the same record (local time of day with milliseconds in the
 * system's time zone, thread id, the arguments) to the debugger output and,
 * under the named mutex and the file lock, appends it to the log file,
 * emptying a file over the limit; it calls the camera library as the tool
 * does and writes each line with one system call. What the tool costs above
 * this program is what its C++ and its structure cost.
 *
 * Only the settings are read (the first "-d=", "-b=" and "-bg=", and "-q");
 * nothing else of the tool's command line is handled, and nothing is
 * checked that the benchmark's own runs do not need. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelcam.h"

#define LOG_FILE_LIMIT 10485760LL
#define MAX_ARGUMENTS 16

static const char* find_value(int argc, char** argv, const char* prefix) {
    const size_t length = strlen(prefix);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], prefix, length) == 0) return argv[i] + length;
    }
    return NULL;
}

static void write_line(HANDLE out, BOOL console, const char* text) {
    char line[1024];
    const int length = snprintf(line, sizeof line, "%s\r\n", text);
    DWORD written = 0;
    if (length <= 0 || (size_t)length >= sizeof line) return;
    if (console) {
        wchar_t wide[1024];
        const int count = MultiByteToWideChar(CP_ACP, 0, line, length, wide, 1024);
        if (count > 0) WriteConsoleW(out, wide, (DWORD)count, &written, NULL);
    } else {
        WriteFile(out, line, (DWORD)length, &written, NULL);
    }
}

static void append_to_log(const char* record) {
    const char* appdata = getenv("APPDATA");
    char path[MAX_PATH * 2];
    if (appdata == NULL || *appdata == '\0') return;
    snprintf(path, sizeof path, "%s\\Zelvora Nimbrel\\zelcam.log", appdata);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED lock = {0};
    lock.Offset = 0xFFFFFFF0u;
    lock.OffsetHigh = 0x7FFFFFFFu;
    const BOOL locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lock);
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart > LOG_FILE_LIMIT) {
        const LARGE_INTEGER start = {0};
        SetFilePointerEx(file, start, NULL, FILE_BEGIN);
        SetEndOfFile(file);
    }
    OVERLAPPED at_end = {0};
    at_end.Offset = 0xFFFFFFFFu;
    at_end.OffsetHigh = 0xFFFFFFFFu;
    DWORD written = 0;
    WriteFile(file, record, (DWORD)strlen(record), &written, &at_end);
    if (locked) UnlockFileEx(file, 0, 1, 0, &lock);
    CloseHandle(file);
}

static void write_record(int argc, char** argv) {
    char record[4096];
    FILETIME now;
    SYSTEMTIME utc;
    SYSTEMTIME local = {0};
    TIME_ZONE_INFORMATION zone;
    GetSystemTimePreciseAsFileTime(&now);
    if (FileTimeToSystemTime(&now, &utc)) {
        const BOOL have_year = GetTimeZoneInformationForYear(utc.wYear, NULL, &zone);
        SystemTimeToTzSpecificLocalTime(have_year ? &zone : NULL, &utc, &local);
    }
    int length = snprintf(record, sizeof record, "%02u:%02u:%02u.%03u %lu INFO main:95 args [ ", local.wHour,
                          local.wMinute, local.wSecond, local.wMilliseconds, (unsigned long)GetCurrentThreadId());
    for (int i = 1; i < argc && length > 0 && (size_t)length < sizeof record; ++i) {
        length += snprintf(record + length, sizeof record - (size_t)length, "%s ", argv[i]);
    }
    if (length > 0 && (size_t)length < sizeof record) {
        snprintf(record + length, sizeof record - (size_t)length, " ] (%d)\n", argc - 1);
    }
    OutputDebugStringA(record);

    /* The file gets the line as text mode stores it. */
    char* end = strchr(record, '\n');
    if (end != NULL && (size_t)(end - record) + 3 <= sizeof record) memcpy(end, "\r\n", 3);
    HANDLE mutex = CreateMutexA(NULL, FALSE, "ZelCamMainLoggerLock");
    const DWORD wait = mutex != NULL ? WaitForSingleObject(mutex, 1000) : WAIT_FAILED;
    append_to_log(record);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
    if (mutex != NULL) CloseHandle(mutex);
}

int wmain(int wide_argc, wchar_t** wide_argv) {
    static char texts[MAX_ARGUMENTS][1024];
    char* argv[MAX_ARGUMENTS];
    int argc = 0;
    for (; argc < wide_argc && argc < MAX_ARGUMENTS; ++argc) {
        if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide_argv[argc], -1, texts[argc], 1024, NULL, NULL) ==
            0) {
            texts[argc][0] = '\0';
        }
        argv[argc] = texts[argc];
    }

    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    const BOOL console = GetConsoleMode(out, &mode);
    char line[1024];
    const char* camera = find_value(argc, argv, "-d=");
    const char* blur = find_value(argc, argv, "-b=");
    const char* background = find_value(argc, argv, "-bg=");
    write_record(argc, argv);
    if (camera != NULL) {
        const unsigned long id = strtoul(camera, NULL, 10);
        snprintf(line, sizeof line, "camera: %lu", id);
        write_line(out, console, line);
        zel_cam_select_camera((uint32_t)id);
    }
    if (blur != NULL) {
        long level = (long)(int32_t)(uint32_t)strtoul(blur, NULL, 10);
        level = level < 0 ? 0 : level > 10 ? 10 : level;
        snprintf(line, sizeof line, "setting blur level to %ld", level);
        write_line(out, console, line);
        zel_cam_set_blur_level((int32_t)level);
    }
    if (background != NULL) {
        snprintf(line, sizeof line, "setting background %s", background);
        write_line(out, console, line);
        zel_cam_set_bg_image(background);
    }
    if (find_value(argc, argv, "-q") != NULL) {
        snprintf(line, sizeof line, "%d", (int)zel_cam_can_blur());
        write_line(out, console, line);
    }
    return 0;
}
