// Paths, files, the program's folder, date values, and the system's error messages.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "rtl/System.h"

constexpr char16_t PathDelim = u'/';

// Path parts. "/" is the only delimiter and there are no drives.
String ExtractFilePath(std::u16string_view path);               // up to and including the last "/"; "" if none
String ExtractFileDir(std::u16string_view path);                // the folder without its trailing "/"; "/" stays "/"
String ExtractFileName(std::u16string_view path);               // after the last "/"
String IncludeTrailingPathDelimiter(std::u16string_view path);  // "" becomes "/"
String ExcludeTrailingPathDelimiter(std::u16string_view path);  // one final "/" removed; "/" stays
String ChangeFileExt(std::u16string_view path, std::u16string_view ext);
// The full path: a relative path is taken from the current folder; "." and ".." steps and
// repeated delimiters are resolved by name alone (links are not followed). A trailing "/" stays.
String ExpandFileName(std::u16string_view path);

bool FileExists(std::u16string_view path);       // a file (or a link to one), not a folder; case rule
bool DirectoryExists(std::u16string_view path);  // a folder (or a link to one)
bool DeleteFile(std::u16string_view path);       // case rule; false when nothing was deleted
// The file's last-write time as a local date value; nullopt when there is no such file.
std::optional<TDateTime> FileAge(std::u16string_view path);

// Date values.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);
TDateTime Now();   // the clock, local time
TDateTime Date();  // today, time of day zero
// `months` calendar months later (earlier when negative); the day is clamped to the length of
// the target month; the time of day is kept.
TDateTime IncMonth(TDateTime dt, int months = 1);
// yyyy, yy, m, mm, d, dd, h, hh, n, nn, s, ss (mm/m right after an hour means minutes);
// text in double or single quotes is copied as is; every other character is copied unchanged.
String FormatDateTime(std::u16string_view pattern, TDateTime dt);
TDateTime UnixToDateTimeLocal(long long unix_seconds);  // through localtime_r

namespace rtl {

// The running program file: /proc/self/exe, or what the test hook set.
String ProgramFilePath();
void SetProgramFilePathForTesting(const String& path);  // "" goes back to /proc/self/exe

// The clock that Now() reads; an empty function goes back to the system clock.
void SetClockForTesting(std::function<TDateTime()> clock);

// The name actually to use for reading, ageing or deleting `path`: the path itself when it
// exists, else a name in the same folder that differs only in ASCII letter case, else `path`.
String ResolveNameCase(std::u16string_view path);

// The operating system's description of an error number, in the user's language where the
// system has it.
String SysErrorMessage(int error_number);

// The file system's form of a path (UTF-8).
std::string NativePath(std::u16string_view path);

// Days from 1 January 1970 to a civil date of the proleptic Gregorian calendar (negative before).
long long DaysFromCivil(long long year, unsigned month, unsigned day);

}  // namespace rtl
