[FrmQuorvel]
BtnOpen.Caption=Ö&ffnen
BtnSaveAs.Caption=Speichern &unter
BtnNewVer.Caption=Neueste Version
TabSheet1.Caption=Standard
TabSheet2.Caption=Erweitert
Label6.Caption=Position
Label8.Caption=Abstand
Label7.Caption=Größe
Label10.Caption=Transparenz
Label12.Caption=Farbe
RadioButtonColor.Caption=Farbig
RadioButtonH.Caption=Graustufen
RadioButtonBW.Caption=Schwarz && Weiß
Label14.Caption=Alphakanal
CheckBoxRemoveAlpa.Caption=Alphakanal entfernen
Label11.Caption=Hintergrundfarbe
CheckBoxWave.Caption=Welle
Label3.Caption=Amplitude
Label4.Caption=Wellenlänge
Label5.Caption=Phase
BtnFit.Hint=Einpassen
BtnReal.Hint=Originalgröße
BtnZoomOut.Hint=Vergrößern
BtnZoomIn.Hint=Verkleinern
M_Files.Caption=&Datei
M_Open.Caption=Ö&ffnen...
M_SaveAs.Caption=&Speichern unter...
M_Close.Caption=&Beenden
M_Language.Caption=&Sprachen
M_Help.Caption=&Hilfe
M_HomePage.Caption=&Homepage
M_About.Caption=Ü&ber...
OpenQuillotDialog1.Title=Bild öffnen
SaveQuillotDialog1.Title=Speichern unter

[FrmAbout]
Caption=Über
LabelHomepage.Caption=Homepage:
LabelEmail.Caption=E-Mail:
BtnOk.Caption=&OK

[Messages]
Ms_Error=Fehler
Ms_OpenError=Die Datei kann nicht geöffnet werden
Ms_NoOpener=Es ist kein Programm installiert, das diese Adresse öffnen kann:
Ms_PictureFiles=Bilddateien
Ms_AllFiles=Alle Dateien
Ms_Video=Windows-Video
Ms_FreeVersion=Kostenlose Version
Ms_CannotSave="%s" kann nicht gespeichert werden
Ms_FolderNotWritable=in den Ordner "%s" kann nicht geschrieben werden
Ms_NoExtension=der Name hat keine Erweiterung, die den Dateityp angibt
Ms_UnknownType=der Dateityp "%s" ist unbekannt
Ms_NotReadable=sie kann nicht gelesen werden, daher konnte beim Überschreiben keine Kopie von ihr behalten werden (%s); die Datei bleibt, wie sie war
Ms_NoCopyKept=beim Überschreiben konnte keine Kopie der Datei behalten werden (%s); die Datei bleibt, wie sie war
Ms_LeftAsItWas=%s; die Datei bleibt, wie sie war
Ms_MayBeIncomplete=%s; die Datei ist möglicherweise unvollständig, ihr früherer Inhalt liegt in "%s"
Ms_NotARegularFile=es handelt sich nicht um eine reguläre Datei
Ms_IsAPipe=es handelt sich um eine Pipe, nicht um eine Datei
Ms_IsADevice=es handelt sich um ein Gerät, nicht um eine Datei
Ms_ScratchReplaced=die Zwischendatei wurde beim Schreiben des Bildes durch eine andere ersetzt; es wurde nichts gespeichert
Ms_NoScratchFile=in "%s" konnte keine Zwischendatei angelegt werden

[FileDialog]
FileName=Datei&name:
FilesOfType=Datei&typ:
Open=Ö&ffnen
Save=&Speichern
Cancel=Abbrechen
UpOneLevel=Eine Ebene nach oben
PathNotFound=Der Pfad ist nicht vorhanden.
FileNotFound=Die Datei wurde nicht gefunden.#13#10Überprüfen Sie den Dateinamen, und wiederholen Sie den Vorgang.
Replace=ist bereits vorhanden.#13#10Möchten Sie sie ersetzen?

[ColorDialog]
Caption=Farbe
OK=OK
Cancel=Abbrechen

[MessageBox]
Yes=&Ja
No=&Nein
OK=OK
Cancel=Abbrechen
Abort=&Abbrechen
Retry=&Wiederholen
Ignore=&Ignorieren
