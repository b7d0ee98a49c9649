#ifndef VOXELMERE_NAMEHISTORY_H
#define VOXELMERE_NAMEHISTORY_H

#include <string>

// A parameter value as an output stream writes a double by default.
std::string FormatValue(double value);

// The processing history from which output names are generated.
class FileNameHistory
{
public:
  void Clear() { m_Current.clear(); }
  void Push(const std::string & text)
  {
    m_Previous = m_Current;
    m_Current += text;
  }
  void ComposeCandidate(const std::string & suffix) { m_Candidate = m_Current + suffix; }
  void SaveSnapshot() { m_Snapshot = m_Current; }
  void RestoreSnapshot() { m_Current = m_Snapshot; }
  void Undo() { m_Current = m_Previous; }
  void SaveFixed() { m_Fixed = m_Current; }
  void SaveMoving() { m_Moving = m_Current; }
  void RestoreFixed() { m_Current = m_Fixed; }
  void ComposeRegistration() { m_Current = "fx" + m_Fixed + "mv" + m_Moving; }

  const std::string & Current() const { return m_Current; }
  const std::string & Previous() const { return m_Previous; }
  const std::string & Candidate() const { return m_Candidate; }
  const std::string & Snapshot() const { return m_Snapshot; }
  const std::string & Moving() const { return m_Moving; }
  const std::string & Fixed() const { return m_Fixed; }

private:
  std::string m_Current;
  std::string m_Previous;
  std::string m_Candidate;
  std::string m_Snapshot;
  std::string m_Moving;
  std::string m_Fixed;
};

extern FileNameHistory g_NameHistory;

// The typed input name, later the current candidate or output name.
extern char g_FileName[256];

// Copies text into g_FileName, keeping at most its first 255 characters.
void SetFileName(const std::string & text);

// Composes the candidate with suffix and copies it into g_FileName.
void ComposeIntoFileName(const std::string & suffix);

#endif
