[FrmQuorvel]
BtnOpen.Caption=&Open
BtnSaveAs.Caption=&Save As
BtnNewVer.Caption=The latest version
TabSheet1.Caption=Standard
TabSheet2.Caption=Additional
Label6.Caption=Position
Label8.Caption=Space
Label7.Caption=Size
Label10.Caption=Transparency
Label12.Caption=Color
RadioButtonColor.Caption=Colorful
RadioButtonH.Caption=Gray
RadioButtonBW.Caption=Black && White
Label14.Caption=Alpha Channel
CheckBoxRemoveAlpa.Caption=Remove Alpha Channel
Label11.Caption=Background fill color
CheckBoxWave.Caption=Wave
Label3.Caption=Amplitude
Label4.Caption=Wave Length
Label5.Caption=Phase
BtnFit.Hint=Fit
BtnReal.Hint=Real size
BtnZoomOut.Hint=Zoom in
BtnZoomIn.Hint=Zoom out
M_Files.Caption=&File
M_Open.Caption=&Open...
M_SaveAs.Caption=&Save As...
M_Close.Caption=E&xit
M_Language.Caption=&Languages
M_Help.Caption=&Help
M_HomePage.Caption=Home&page
M_About.Caption=&About...
OpenQuillotDialog1.Title=Open Picture
SaveQuillotDialog1.Title=Save As

[FrmAbout]
Caption=About
LabelHomepage.Caption=Homepage:
LabelEmail.Caption=Email:
BtnOk.Caption=&Ok

[Messages]
Ms_Error=Error
Ms_OpenError=Can not open file
Ms_NoOpener=No program is installed that can open this address:
Ms_PictureFiles=Picture files
Ms_AllFiles=All files
Ms_Video=Windows Video
Ms_FreeVersion=Free version
Ms_CannotSave=Cannot save "%s"
Ms_FolderNotWritable=the folder "%s" cannot be written
Ms_NoExtension=the name has no extension to tell its file type
Ms_UnknownType=the file type "%s" is unknown
Ms_NotReadable=it cannot be read, so no copy of it could be kept while it is rewritten (%s); the file is left as it was
Ms_NoCopyKept=no copy of the file could be kept while it is rewritten (%s); the file is left as it was
Ms_LeftAsItWas=%s; the file is left as it was
Ms_MayBeIncomplete=%s; the file may be incomplete, its earlier content is kept in "%s"
Ms_NotARegularFile=it is not a regular file
Ms_IsAPipe=it is a pipe, not a file
Ms_IsADevice=it is a device, not a file
Ms_ScratchReplaced=the scratch file was replaced by another while the picture was written; nothing was saved
Ms_NoScratchFile=no scratch file could be made in "%s"

[FileDialog]
FileName=File &name:
FilesOfType=Files of &type:
Open=&Open
Save=&Save
Cancel=Cancel
UpOneLevel=Up one level
PathNotFound=Path does not exist.
FileNotFound=File not found.#13#10Check the file name and try again.
Replace=already exists.#13#10Do you want to replace it?

[ColorDialog]
Caption=Color
OK=OK
Cancel=Cancel

[MessageBox]
Yes=&Yes
No=&No
OK=OK
Cancel=Cancel
Abort=&Abort
Retry=&Retry
Ignore=&Ignore
