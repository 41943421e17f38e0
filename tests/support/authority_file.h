#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace monitor::test {

/// An authority file for a private server, with XAUTHORITY pointing at it while the object
/// lives; the file can be taken away and put back.
class AuthorityFile {
public:
    AuthorityFile() {
        char dir[] = "/tmp/monitor-auth-XXXXXX";
        if (::mkdtemp(dir) != nullptr) m_dir = dir;
        m_path = m_dir + "/Xauthority";
        const char* old = std::getenv("XAUTHORITY");
        if (old != nullptr) m_previous = old;
        ::setenv("XAUTHORITY", m_path.c_str(), 1);
    }
    ~AuthorityFile() {
        if (m_previous) {
            ::setenv("XAUTHORITY", m_previous->c_str(), 1);
        } else {
            ::unsetenv("XAUTHORITY");
        }
        for (const std::string& name : {m_path, m_path + ".away", m_path + "-c", m_path + "-l"})
            ::unlink(name.c_str());
        ::rmdir(m_dir.c_str());
    }
    const std::string& path() const { return m_path; }
    bool takeAway() { return ::rename(m_path.c_str(), (m_path + ".away").c_str()) == 0; }
    bool putBack() { return ::rename((m_path + ".away").c_str(), m_path.c_str()) == 0; }

private:
    std::string m_dir;
    std::string m_path;
    std::optional<std::string> m_previous;
};

}  // namespace monitor::test
