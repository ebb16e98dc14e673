[FrmQuorvel]
BtnOpen.Caption=&Apri
BtnSaveAs.Caption=&Salva con nome
BtnNewVer.Caption=Ultima versione
TabSheet1.Caption=Standard
TabSheet2.Caption=Avanzate
Label6.Caption=Posizione
Label8.Caption=Spazio
Label7.Caption=Dimensione
Label10.Caption=Trasparenza
Label12.Caption=Colore
RadioButtonColor.Caption=A colori
RadioButtonH.Caption=Grigio
RadioButtonBW.Caption=Bianco e nero
Label14.Caption=Canale alfa
CheckBoxRemoveAlpa.Caption=Rimuovi canale alfa
Label11.Caption=Colore di sfondo
CheckBoxWave.Caption=Onda
Label3.Caption=Ampiezza
Label4.Caption=Lunghezza d'onda
Label5.Caption=Fase
BtnFit.Hint=Adatta
BtnReal.Hint=Dimensione reale
BtnZoomOut.Hint=Ingrandisci
BtnZoomIn.Hint=Riduci
M_Files.Caption=&File
M_Open.Caption=&Apri...
M_SaveAs.Caption=&Salva con nome...
M_Close.Caption=&Esci
M_Language.Caption=&Lingue
M_Help.Caption=&Guida
M_HomePage.Caption=&Sito web
M_About.Caption=&Informazioni...
OpenQuillotDialog1.Title=Apri immagine
SaveQuillotDialog1.Title=Salva con nome

[FrmAbout]
Caption=Informazioni
LabelHomepage.Caption=Sito web:
LabelEmail.Caption=E-mail:
BtnOk.Caption=&OK

[Messages]
Ms_Error=Errore
Ms_OpenError=Impossibile aprire il file
Ms_NoOpener=Nessun programma installato può aprire questo indirizzo:
Ms_PictureFiles=File immagine
Ms_AllFiles=Tutti i file
Ms_Video=Video di Windows
Ms_FreeVersion=Versione gratuita
Ms_CannotSave=Impossibile salvare "%s"
Ms_FolderNotWritable=non è possibile scrivere nella cartella "%s"
Ms_NoExtension=il nome non ha un'estensione che indichi il tipo di file
Ms_UnknownType=il tipo di file "%s" è sconosciuto
Ms_NotReadable=non può essere letto, quindi non è stato possibile conservarne una copia durante la riscrittura (%s); il file è rimasto com'era
Ms_NoCopyKept=non è stato possibile conservare una copia del file durante la riscrittura (%s); il file è rimasto com'era
Ms_LeftAsItWas=%s; il file è rimasto com'era
Ms_MayBeIncomplete=%s; il file potrebbe essere incompleto, il suo contenuto precedente è conservato in "%s"
Ms_NotARegularFile=non è un file normale
Ms_IsAPipe=è una pipe, non un file
Ms_IsADevice=è un dispositivo, non un file
Ms_ScratchReplaced=il file temporaneo è stato sostituito da un altro durante la scrittura dell'immagine; non è stato salvato nulla
Ms_NoScratchFile=impossibile creare un file temporaneo in "%s"

[FileDialog]
FileName=&Nome file:
FilesOfType=&Tipo file:
Open=&Apri
Save=&Salva
Cancel=Annulla
UpOneLevel=Livello superiore
PathNotFound=Il percorso non esiste.
FileNotFound=File non trovato.#13#10Controllare il nome del file e riprovare.
Replace=esiste già.#13#10Sostituirlo?

[ColorDialog]
Caption=Colore
OK=OK
Cancel=Annulla

[MessageBox]
Yes=&Sì
No=&No
OK=OK
Cancel=Annulla
Abort=&Interrompi
Retry=&Riprova
Ignore=&Ignora
