Blank sighting report form (text, fill in and upload)
files/reportfm.txt
Glossary of terms used on this board
files/glossary.txt
Night sky checklist for observers
files/checklst.txt
