#!/bin/sh
# The echomail export kxposter runs (from the data directory) once it has
# posted the door's exports into the *.msg area of echo.cfg line 6; $1 is
# that area's directory. It exports this one area and nothing else: a bare
# "crashmail SCAN" here would mail the netmail file-attaches a second time
# (the mail event's kxsent runs the one full scan). A non-zero exit status
# makes kxposter keep the export files for the next run.
PATH=/usr/local/bin:/usr/bin:/bin
# EDIT: crashmail's configuration, and the echo's tag as its AREA line has it.
prefs=/var/spool/ftn/crashmail.prefs
tag=KESTRIX
exec crashmail SETTINGS "$prefs" SCANAREA "$tag"
