#pragma once

// The one form of a process-wide seam: an interface whose implementation the program (or a
// test) installs for every library at once. Used where no object owns the need; otherwise the
// owner takes the implementation through a setter.
template <typename Seam>
class ProcessWide
{
public:
    static void setCurrent(Seam *seam) { s_current = seam; }
    static Seam *current() { return s_current; }

private:
    static inline Seam *s_current = nullptr;
};
