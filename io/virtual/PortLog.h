#pragma once

// The record of one emulated port: one line per event, appended with one
// write each, so that tests and the live view may read while it grows:
//   <realtime ns> <port> open <file> <pid> <uid> r|w|rw
//   <realtime ns> <port> claim|release|close <file>
//   <realtime ns> <port> data|control <file> 0x<hh>

#include <cstdint>
#include <string>

class PortLog {
public:
    PortLog(std::string path, std::string port);
    ~PortLog();
    PortLog(const PortLog&) = delete;
    PortLog& operator=(const PortLog&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    void Opened(uint64_t file, int pid, unsigned uid, int openFlags);
    void Event(const char* what, uint64_t file);
    void Register(const char* what, uint64_t file, uint8_t value);

private:
    void Append(const std::string& text);

    std::string m_port;
    int m_fd = -1;
};
