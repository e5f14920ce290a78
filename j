Name;E-Mail;Geburtstag;Gruppe;Aktiv;Notiz;Glückwunsch;Info an andere;Alter
Anna Berger;anna.berger@example.org;14.01.1984;Chor;ja;;ja;ja;nein
Bernd Vogel;bernd.vogel@example.org;02.02.1969;Vorstand;ja;Kassenwart;ja;ja;ja
Carla Winter;carla.winter@example.org;29.02.1996;Jugend;ja;;ja;ja;ja
Dieter Krause;;11.03.;Senioren;ja;Keine E-Mail, Karte per Post;ja;nein;nein
Emil Hartmann;emil.hartmann@example.org;23.03.2008;Jugend;ja;;ja;ja;ja
Frieda Lange;frieda.lange@example.org;05.04.1958;Chor;nein;Pausiert bis Herbst;ja;ja;ja
Gustav Brandt;gustav.brandt@example.org;18.04.1975;Tennis;ja;;ja;nein;nein
Hanna Schulte;hanna.schulte@example.org;01.05.;Chor;ja;;ja;ja;ja
Ilse Neumann;ilse.neumann@example.org;27.05.1949;Senioren;ja;Ehrenmitglied;ja;ja;ja
Jonas Peters;jonas.peters@example.org;09.06.2001;Tennis;ja;;ja;nein;nein
Klara Böhm;klara.boehm@example.org;03.07.1985;Vorstand;ja;Leitet die Jugendgruppe;ja;ja;ja
Lukas Schäfer;lukas.schaefer@example.org;16.07.1992;Tennis;ja;;ja;ja;ja
Mia Zimmermann;mia.zimmermann@example.org;08.08.2010;Jugend;ja;;ja;ja;ja
Nils Kühn;nils.kuehn@example.org;30.08.1979;Tennis;nein;Ausgetreten;nein;nein;nein
Olga Fuchs;olga.fuchs@example.org;12.09.1963;Chor;ja;;ja;ja;ja
Paul Richter;paul.richter@example.org;21.10.1988;Vorstand;ja;Schriftführer;ja;ja;ja
Rita Hoffmann;rita.hoffmann@example.org;04.11.;Senioren;ja;;ja;ja;ja
Sven Wolf;sven.wolf@example.org;19.11.1999;Jugend;ja;;ja;ja;ja
Anna Berger;anna@verein.example;21.12.1984;Chor;ja;;ja;ja;nein
Bernd Fischer;bernd@verein.example;21.12.1990;Vorstand;ja;;ja;ja;ja
Clara Wagner;clara@verein.example;21.12.;Chor;ja;;ja;ja;ja
Max Mustermann;max.mustermann@example.org;21.12.1980;Demo-Team;ja;Geburtstag heute;ja;ja;ja
Tina Weber;tina.weber@example.org;24.12.1972;Chor;ja;;ja;ja;ja
