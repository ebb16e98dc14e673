[FrmQuorvel]
BtnOpen.Caption=&Ouvrir
BtnSaveAs.Caption=&Enregistrer sous
BtnNewVer.Caption=Dernière version
TabSheet1.Caption=Standard
TabSheet2.Caption=Avancé
Label6.Caption=Position
Label8.Caption=Espace
Label7.Caption=Taille
Label10.Caption=Transparence
Label12.Caption=Couleur
RadioButtonColor.Caption=Couleurs
RadioButtonH.Caption=Gris
RadioButtonBW.Caption=Noir et blanc
Label14.Caption=Canal alpha
CheckBoxRemoveAlpa.Caption=Supprimer le canal alpha
Label11.Caption=Couleur de fond
CheckBoxWave.Caption=Vague
Label3.Caption=Amplitude
Label4.Caption=Longueur d'onde
Label5.Caption=Phase
BtnFit.Hint=Ajuster
BtnReal.Hint=Taille réelle
BtnZoomOut.Hint=Zoom avant
BtnZoomIn.Hint=Zoom arrière
M_Files.Caption=&Fichier
M_Open.Caption=&Ouvrir...
M_SaveAs.Caption=&Enregistrer sous...
M_Close.Caption=&Quitter
M_Language.Caption=&Langues
M_Help.Caption=&Aide
M_HomePage.Caption=Page d'&accueil
M_About.Caption=À &propos...
OpenQuillotDialog1.Title=Ouvrir une image
SaveQuillotDialog1.Title=Enregistrer sous

[FrmAbout]
Caption=À propos
LabelHomepage.Caption=Site web :
LabelEmail.Caption=Courriel :
BtnOk.Caption=&OK

[Messages]
Ms_Error=Erreur
Ms_OpenError=Impossible d'ouvrir le fichier
Ms_NoOpener=Aucun programme installé ne peut ouvrir cette adresse :
Ms_PictureFiles=Fichiers image
Ms_AllFiles=Tous les fichiers
Ms_Video=Vidéo Windows
Ms_FreeVersion=Version gratuite
Ms_CannotSave=Impossible d'enregistrer "%s"
Ms_FolderNotWritable=le dossier "%s" n'est pas accessible en écriture
Ms_NoExtension=le nom n'a pas d'extension qui indique le type de fichier
Ms_UnknownType=le type de fichier "%s" est inconnu
Ms_NotReadable=il ne peut pas être lu, aucune copie n'a donc pu en être conservée pendant sa réécriture (%s) ; le fichier est laissé tel quel
Ms_NoCopyKept=aucune copie du fichier n'a pu être conservée pendant sa réécriture (%s) ; le fichier est laissé tel quel
Ms_LeftAsItWas=%s ; le fichier est laissé tel quel
Ms_MayBeIncomplete=%s ; le fichier est peut-être incomplet, son contenu antérieur est conservé dans "%s"
Ms_NotARegularFile=ce n'est pas un fichier ordinaire
Ms_IsAPipe=c'est un tube, pas un fichier
Ms_IsADevice=c'est un périphérique, pas un fichier
Ms_ScratchReplaced=le fichier temporaire a été remplacé par un autre pendant l'écriture de l'image ; rien n'a été enregistré
Ms_NoScratchFile=aucun fichier temporaire n'a pu être créé dans "%s"

[FileDialog]
FileName=&Nom du fichier :
FilesOfType=&Type de fichier :
Open=&Ouvrir
Save=&Enregistrer
Cancel=Annuler
UpOneLevel=Dossier parent
PathNotFound=Le chemin d'accès n'existe pas.
FileNotFound=Fichier introuvable.#13#10Vérifiez le nom du fichier et réessayez.
Replace=existe déjà.#13#10Voulez-vous le remplacer ?

[ColorDialog]
Caption=Couleur
OK=OK
Cancel=Annuler

[MessageBox]
Yes=&Oui
No=&Non
OK=OK
Cancel=Annuler
Abort=&Abandonner
Retry=&Réessayer
Ignore=&Ignorer
