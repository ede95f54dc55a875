#pragma once

// A TCP listener on 127.0.0.1:PORT run as another user (nobody, through
// setpriv), which records whatever a client sends it. Only root can start it.

#include <QProcess>
#include <QString>

#include <unistd.h>

class ForeignListener {
public:
    // Empty when it runs; else why it can't (the caller skips).
    QString start(int port)
    {
        if (::getuid() != 0)
            return QStringLiteral("a listener of another user needs root (setpriv)");
        static const char script[] = "import socket,sys\n"
                                     "s=socket.socket()\n"
                                     "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                     "s.bind(('127.0.0.1',int(sys.argv[1])))\n"
                                     "s.listen(4)\n"
                                     "print('listening',flush=True)\n"
                                     "while True:\n"
                                     "  c,_=s.accept()\n"
                                     "  c.settimeout(5)\n"
                                     "  try: print('got', c.recv(65536), flush=True)\n"
                                     "  except OSError: pass\n"
                                     "  c.close()\n";
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(QStringLiteral("setpriv"), {"--reuid", "65534", "--regid", "65534", "--clear-groups",
                                                 "/usr/bin/python3", "-c", script, QString::number(port)});
        if (!m_proc.waitForStarted(5000))
            return QStringLiteral("setpriv did not start");
        while (!m_said.contains("listening") && m_proc.waitForReadyRead(10000))
            m_said += m_proc.readAll();
        return m_said.contains("listening") ? QString() : QStringLiteral("the listener did not start: ") + QString::fromUtf8(m_said);
    }
    ~ForeignListener()
    {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    // What it printed: "got ..." for every connection it took.
    QByteArray said()
    {
        do
            m_said += m_proc.readAll();
        while (m_proc.waitForReadyRead(200));
        return m_said;
    }

private:
    QProcess m_proc;
    QByteArray m_said;
};
