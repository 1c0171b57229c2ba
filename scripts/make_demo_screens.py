#!/usr/bin/env python3
"""Builds the demo board's information screens (speiser, hynek, berliner; .ans
and .asc) from the texts below: each clears the screen first, has a title bar
79 columns wide and its text wrapped to fill the line. Run from the source tree:
scripts/make_demo_screens.py  (writes demo/*.ans and demo/*.asc)."""
import os, textwrap

E = "\x1b"
WIDTH = 79  # a full 80-column line would wrap twice on terminals that wrap at once

# Each screen: title, then blocks. A block is ("h", heading), ("p", paragraph)
# or ("t", code, meaning) for an entry of the scheme's table.
SCREENS = {
    "speiser": ("THE SPEISER RATINGS", [
        ("p", "A rating scheme gives each report two short marks instead of a long argument: "
              "how far the report can be trusted, and how hard it is to explain. The Speiser "
              "ratings on this board follow that idea. They are kept in the comments of a "
              "record, for example \"SPEISER 3/4\"."),
        ("h", "First number: the report"),
        ("t", "1", "One witness, told long after the event, no notes."),
        ("t", "2", "One witness, written down soon after."),
        ("t", "3", "Several witnesses who did not talk it over first."),
        ("t", "4", "Several independent witnesses and a photograph, recording or trace."),
        ("t", "5", "All of the above, checked by a second investigator."),
        ("h", "Second number: the strangeness"),
        ("t", "1", "Almost certainly an ordinary object seen badly."),
        ("t", "2", "Probably ordinary, but nobody has shown which object."),
        ("t", "3", "Hard to explain with what is known about the night."),
        ("t", "4", "Unexplained after the usual look-alikes were ruled out."),
        ("t", "5", "Unexplained and unlike anything in the records so far."),
        ("h", "Reading a rating"),
        ("p", "A 5/1 is a well-documented report of something ordinary; a 1/5 is a remarkable "
              "story that nobody can check. The reports worth sending to the network are those "
              "where both numbers are high. The ratings say nothing about what the object was: "
              "that is what the Hynek classes describe."),
        ("p", "This text is a summary written for the demo board's callers; a sysop who uses "
              "the ratings should put the board's own wording here."),
    ]),
    "hynek": ("THE HYNEK CLASSIFICATION", [
        ("p", "The astronomer J. Allen Hynek sorted reports by what the witness saw and how "
              "close it came, not by what the object might have been: three classes for "
              "objects seen at a distance, three for close ones. The Fixed Form area keeps the "
              "class in the five-character Hynek Classification field."),
        ("h", "Objects seen at a distance"),
        ("t", "NL", "Nocturnal Lights: lights in the night sky, too far off to show a shape. "
                    "The most common report, and the one most often explained."),
        ("t", "DD", "Daylight Discs: objects seen by day at a distance, usually oval or "
                    "disc-like, often metallic-looking."),
        ("t", "RV", "Radar-Visual: seen by eye and tracked on radar at the same time, so the "
                    "two observations support each other."),
        ("h", "Close encounters (within a few hundred feet)"),
        ("t", "CE1", "First kind: an object seen at close range that leaves no trace and has "
                     "no effect on the witness or the surroundings."),
        ("t", "CE2", "Second kind: a close object with physical effects: marks or burns on the "
                     "ground, engines or lights that fail, animals that panic."),
        ("t", "CE3", "Third kind: the witness also reports occupants or beings in or near the "
                     "object."),
        ("h", "Using the classes"),
        ("p", "Pick the class that fits what was seen, not what you believe it was. A report "
              "moves up a class only with more evidence: a light two people saw from a mile "
              "away stays NL however strangely it moved. Later writers added a fourth kind, "
              "CE4, for witnesses who say they were taken aboard; a few reports here use it."),
    ]),
    "berliner": ("THE BERLINER RATINGS", [
        ("p", "Where the Hynek classes say what was seen and the Speiser ratings say how far "
              "to trust it, the Berliner ratings sort reports by the kind of evidence they "
              "rest on, so that an investigator can find, say, every report with physical "
              "traces at once."),
        ("h", "The evidence letters"),
        ("t", "A", "Anecdotal: the witness's account is all there is."),
        ("t", "W", "Witnessed: more than one person saw it, each telling it alone."),
        ("t", "P", "Photographed or filmed, with the original kept."),
        ("t", "I", "Instrumented: radar, a recorder or another instrument caught it."),
        ("t", "T", "Traces: marks, burns, samples or effects that could be measured."),
        ("p", "A report can carry several letters, written in the order above, for example "
              "\"BERLINER WPT\". Each letter may be followed by a mark: + when the evidence "
              "was examined and held up, - when it was examined and found weak or explained, "
              "and no mark while nobody has examined it yet."),
        ("h", "Putting the three together"),
        ("p", "A full description of a report on this board reads like \"CE2, SPEISER 4/3, "
              "BERLINER WT+\": a close encounter with physical effects, several independent "
              "witnesses, hard to explain, and traces that were measured and held up."),
        ("p", "This text is a summary written for the demo board's callers; a sysop who uses "
              "the ratings should put the board's own wording here."),
    ]),
}


def lines_of(title, blocks, ansi):
    def c(code):
        return E + "[" + code + "m" if ansi else ""
    out = [c("1;37;44") + (" " + title).ljust(WIDTH) + c("0")]
    for block in blocks:
        if block[0] == "h":
            out += ["", c("1;33") + block[1] + c("0")]
        elif block[0] == "p":
            out += [""] + [c("37") + line + c("0") for line in textwrap.wrap(block[1], WIDTH, break_on_hyphens=False)]
        else:
            code, text = block[1], block[2]
            wrapped = textwrap.wrap(text, WIDTH - 7, break_on_hyphens=False)
            out.append("  " + c("1;36") + code.ljust(5) + c("0;37") + wrapped[0] + c("0"))
            out += ["       " + c("37") + line + c("0") for line in wrapped[1:]]
    return out


def main():
    demo = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "demo")
    for name, (title, blocks) in SCREENS.items():
        for ext, ansi in ((".ans", True), (".asc", False)):
            rows = lines_of(title, blocks, ansi)
            # ANSI: clear and home; plain: a form feed, which clears a plain terminal.
            rows[0] = (E + "[0m" + E + "[2J" + E + "[H" if ansi else "\f") + rows[0]
            with open(os.path.join(demo, name + ext), "w", encoding="ascii", newline="") as f:
                f.write("".join(row + "\r\n" for row in rows))


if __name__ == "__main__":
    main()
