-- Kelvaro's demo database: a small delicatessen trading in Germany, Poland and Japan, with the cold
-- stores of its warehouse. Loaded into the TDS test server:
--
--     tds-test-server --user sa --password ... --database demo --sql scripts/demo/sample.sql
--
-- Written in SQL Server's SQL. The server records what SQLite cannot hold (views as written, triggers,
-- descriptions) for the catalogue; the triggers are kept, not run. The sensor readings (100,000 rows) are
-- made by a recursive query at load time.

CREATE SCHEMA lager AUTHORIZATION dbo
GO

-- ---- sales (dbo) ----

CREATE TABLE dbo.Kunde (
    KundeId int NOT NULL,
    Name nvarchar(100) NOT NULL,
    [Straße] nvarchar(100) NULL,
    Ort nvarchar(60) NOT NULL,
    Land char(2) NOT NULL,
    Email varchar(120) NULL,
    Geburtstag date NULL,
    Rabatt decimal(5, 2) NULL,
    Aktiv bit NOT NULL CONSTRAINT DF_Kunde_Aktiv DEFAULT ((1)),
    Angelegt datetime2(0) NOT NULL,
    CONSTRAINT PK_Kunde PRIMARY KEY (KundeId),
    CONSTRAINT CK_Kunde_Rabatt CHECK (Rabatt >= 0 AND Rabatt <= 50)
);
CREATE UNIQUE INDEX UX_Kunde_Email ON dbo.Kunde (Email) WHERE Email IS NOT NULL;
CREATE INDEX IX_Kunde_Land_Ort ON dbo.Kunde (Land, Ort);

CREATE TABLE dbo.KundeProtokoll (
    KundeId int NOT NULL,
    Zeitpunkt datetime2(3) NOT NULL,
    Spalte nvarchar(128) NOT NULL,
    AlterWert nvarchar(400) NULL,
    NeuerWert nvarchar(400) NULL,
    CONSTRAINT PK_KundeProtokoll PRIMARY KEY (KundeId, Zeitpunkt, Spalte)
);

CREATE TABLE dbo.Artikel (
    ArtikelNr int NOT NULL,
    Bezeichnung nvarchar(200) NOT NULL,
    Warengruppe nvarchar(40) NOT NULL,
    Preis money NOT NULL,
    [Größe] nvarchar(20) NULL,
    Gewicht real NULL,
    Eingeführt date NULL,
    Bild varbinary(max) NULL,
    Code uniqueidentifier NULL,
    CONSTRAINT PK_Artikel PRIMARY KEY (ArtikelNr),
    CONSTRAINT UQ_Artikel_Bezeichnung UNIQUE (Bezeichnung),
    CONSTRAINT CK_Artikel_Preis CHECK (Preis > 0)
);

CREATE TABLE dbo.Bestellung (
    BestellNr int NOT NULL,
    KundeId int NOT NULL,
    Bestellt datetime2(0) NOT NULL,
    Geliefert datetime2(0) NULL,
    Status nvarchar(20) NOT NULL CONSTRAINT DF_Bestellung_Status DEFAULT (N'offen'),
    Notiz nvarchar(max) NULL,
    CONSTRAINT PK_Bestellung PRIMARY KEY (BestellNr),
    CONSTRAINT FK_Bestellung_Kunde FOREIGN KEY (KundeId) REFERENCES dbo.Kunde (KundeId),
    CONSTRAINT CK_Bestellung_Status CHECK (Status IN (N'offen', N'versandt', N'geliefert', N'storniert'))
);
CREATE INDEX IX_Bestellung_Bestellt ON dbo.Bestellung (Bestellt DESC, KundeId);

-- Order lines: a composite key, a cascading foreign key, a computed column. Betrag's CAST names the type
-- SQL Server gives Menge * Einzelpreis anyway (int times decimal(10, 2) is decimal(21, 2)): the TDS test
-- server knows an expression's type only where it is written.
CREATE TABLE dbo.Bestellposition (
    BestellNr int NOT NULL,
    Position smallint NOT NULL,
    ArtikelNr int NOT NULL,
    Menge int NOT NULL,
    Einzelpreis decimal(10, 2) NOT NULL,
    Betrag AS (CAST(Menge * Einzelpreis AS decimal(21, 2))),
    CONSTRAINT PK_Bestellposition PRIMARY KEY (BestellNr, Position),
    CONSTRAINT FK_Bestellposition_Bestellung FOREIGN KEY (BestellNr) REFERENCES dbo.Bestellung (BestellNr)
        ON DELETE CASCADE,
    CONSTRAINT FK_Bestellposition_Artikel FOREIGN KEY (ArtikelNr) REFERENCES dbo.Artikel (ArtikelNr),
    CONSTRAINT CK_Bestellposition_Menge CHECK (Menge > 0)
);
CREATE INDEX IX_Bestellposition_Artikel ON dbo.Bestellposition (ArtikelNr);

EXEC sp_addextendedproperty N'MS_Description', N'Kundennummer, vergeben vom Vertrieb', N'SCHEMA', N'dbo',
    N'TABLE', N'Kunde', N'COLUMN', N'KundeId';
EXEC sp_addextendedproperty N'MS_Description', N'ISO-3166-Ländercode (DE, PL, JP)', N'SCHEMA', N'dbo',
    N'TABLE', N'Kunde', N'COLUMN', N'Land';
EXEC sp_addextendedproperty N'MS_Description', N'Rabatt in Prozent; leer: kein Rabatt', N'SCHEMA', N'dbo',
    N'TABLE', N'Kunde', N'COLUMN', N'Rabatt';
EXEC sp_addextendedproperty N'MS_Description', N'Verkaufspreis in Euro, brutto', N'SCHEMA', N'dbo',
    N'TABLE', N'Artikel', N'COLUMN', N'Preis';
EXEC sp_addextendedproperty N'MS_Description', N'Menge × Einzelpreis', N'SCHEMA', N'dbo', N'TABLE',
    N'Bestellposition', N'COLUMN', N'Betrag';

INSERT INTO dbo.Kunde (KundeId, Name, [Straße], Ort, Land, Email, Geburtstag, Rabatt, Aktiv, Angelegt) VALUES
    (1, N'Jürgen Müller', N'Königsallee 12', N'Düsseldorf', 'DE', 'j.mueller@example.de', '1971-04-18', 5.00, 1, '2019-03-02 09:15:00'),
    (2, N'Anna Schäfer', N'Weißenburger Straße 3', N'München', 'DE', 'anna.schaefer@example.de', NULL, NULL, 1, '2019-06-21 14:02:00'),
    (3, N'Feinkost Groß GmbH', N'Am Großmarkt 7', N'Köln', 'DE', NULL, NULL, 12.50, 1, '2020-01-08 08:00:00'),
    (4, N'Łukasz Wójcik', N'ul. Żeromskiego 44', N'Łódź', 'PL', 'lukasz.wojcik@example.pl', '1985-11-30', NULL, 1, '2020-09-14 11:45:00'),
    (5, N'Zofia Kowalczyk', NULL, N'Kraków', 'PL', 'zofia@example.pl', '1992-02-29', 2.50, 1, '2021-02-01 16:30:00'),
    (6, N'Delikatesy Świętokrzyskie', N'ul. Sienkiewicza 8', N'Kielce', 'PL', NULL, NULL, 10.00, 0, '2021-07-19 10:10:00'),
    (7, N'山田 花子', N'渋谷区神南1-2-3', N'東京', 'JP', 'hanako.yamada@example.jp', '1988-07-07', NULL, 1, '2022-04-01 09:00:00'),
    (8, N'佐藤 健', NULL, N'大阪', 'JP', NULL, '1979-12-24', 3.00, 1, '2022-10-10 13:20:00'),
    (9, N'Björn Ødegård', N'Hafenstraße 1', N'Hamburg', 'DE', 'bjoern@example.de', NULL, NULL, 1, '2023-05-05 17:55:00'),
    (10, N'Małgorzata Nowak-Źrebiec', N'ul. Długa 15', N'Gdańsk', 'PL', 'm.nowak@example.pl', NULL, 0.00, 1, '2024-01-15 12:00:00');

INSERT INTO dbo.Artikel (ArtikelNr, Bezeichnung, Warengruppe, Preis, [Größe], Gewicht, Eingeführt, Bild, Code) VALUES
    (1001, N'Schwarzwälder Schinken', N'Wurstwaren', 6.49, N'200 g', 0.2, '2018-01-01', NULL, '6F9619FF-8B86-D011-B42D-00C04FC964FF'),
    (1002, N'Käsespätzle, gekühlt', N'Fertiggerichte', 3.99, N'500 g', 0.5, '2020-10-01', NULL, NULL),
    (1003, N'Allgäuer Bergkäse', N'Käse', 4.79, N'150 g', 0.15, NULL, 0x89504E470D0A1A0A, NULL),
    (1004, N'Pierogi ruskie', N'Fertiggerichte', 4.29, N'400 g', 0.4, '2019-05-15', NULL, NULL),
    (1005, N'Oscypek (wędzony ser owczy)', N'Käse', 5.99, NULL, 0.25, '2021-03-01', NULL, NULL),
    (1006, N'Kiełbasa krakowska', N'Wurstwaren', 5.49, N'300 g', NULL, NULL, NULL, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'),
    (1007, N'抹茶 (Matcha) 宇治', N'Tee', 18.90, N'30 g', 0.03, '2022-06-01', NULL, NULL),
    (1008, N'味噌 (Miso), weiß', N'Feinkost', 7.20, N'500 g', 0.5, NULL, NULL, NULL),
    (1009, N'Yuzu-Saft', N'Getränke', 12.50, N'100 ml', NULL, '2023-02-14', 0x00FF10, NULL),
    (1010, N'Lebkuchen „Nürnberger Art“', N'Süßwaren', 8.95, N'250 g', 0.25, '2017-09-01', NULL, NULL);

INSERT INTO dbo.Bestellung (BestellNr, KundeId, Bestellt, Geliefert, Status, Notiz) VALUES
    (50001, 1, '2024-02-01 10:12:00', '2024-02-03 15:00:00', N'geliefert', NULL),
    (50002, 4, '2024-02-02 08:30:00', '2024-02-06 11:20:00', N'geliefert', N'Bitte beim Nachbarn abgeben.'),
    (50003, 7, '2024-02-05 22:05:00', NULL, N'versandt', N'配達は午前中にお願いします。'),
    (50004, 3, '2024-02-06 07:45:00', '2024-02-07 09:00:00', N'geliefert', N'Lieferung an die Rampe, Tor 3'),
    (50005, 5, '2024-02-10 19:40:00', NULL, N'storniert', N'Zamówienie anulowane przez klienta.'),
    (50006, 2, '2024-02-11 12:00:00', NULL, N'offen', NULL),
    (50007, 8, '2024-02-12 03:15:00', NULL, N'offen', NULL),
    (50008, 10, '2024-02-14 14:14:00', NULL, N'versandt', NULL);

INSERT INTO dbo.Bestellposition (BestellNr, Position, ArtikelNr, Menge, Einzelpreis) VALUES
    (50001, 1, 1001, 2, 6.49), (50001, 2, 1003, 1, 4.79), (50001, 3, 1010, 3, 8.95),
    (50002, 1, 1004, 4, 4.29), (50002, 2, 1006, 2, 5.49),
    (50003, 1, 1007, 1, 18.90), (50003, 2, 1008, 2, 7.20), (50003, 3, 1009, 1, 12.50),
    (50004, 1, 1002, 24, 3.59), (50004, 2, 1003, 12, 4.31), (50004, 3, 1001, 10, 5.84),
    (50005, 1, 1005, 1, 5.99),
    (50006, 1, 1010, 1, 8.95), (50006, 2, 1007, 1, 18.90),
    (50007, 1, 1008, 6, 7.20),
    (50008, 1, 1004, 2, 4.29), (50008, 2, 1005, 2, 5.99), (50008, 3, 1006, 1, 5.49);
GO

CREATE VIEW dbo.KundenUmsatz AS
SELECT k.KundeId, k.Name, k.Land,
       COUNT(DISTINCT b.BestellNr) AS Bestellungen,
       -- the type SQL Server gives this SUM, written out as for Betrag
       CAST(SUM(p.Menge * p.Einzelpreis) AS decimal(38, 2)) AS Umsatz
FROM dbo.Kunde AS k
JOIN dbo.Bestellung AS b ON b.KundeId = k.KundeId AND b.Status <> N'storniert'
JOIN dbo.Bestellposition AS p ON p.BestellNr = b.BestellNr
GROUP BY k.KundeId, k.Name, k.Land
GO

CREATE TRIGGER dbo.trg_Kunde_Protokoll ON dbo.Kunde AFTER UPDATE AS
BEGIN
    SET NOCOUNT ON;
    INSERT INTO dbo.KundeProtokoll (KundeId, Zeitpunkt, Spalte, AlterWert, NeuerWert)
    SELECT i.KundeId, SYSDATETIME(), N'Email', d.Email, i.Email
    FROM inserted AS i
    JOIN deleted AS d ON d.KundeId = i.KundeId
    WHERE ISNULL(d.Email, '') <> ISNULL(i.Email, '');
END
GO

CREATE TRIGGER dbo.trg_Kunde_NichtLoeschen ON dbo.Kunde INSTEAD OF DELETE AS
BEGIN
    -- Customers are never deleted, only marked inactive.
    SET NOCOUNT ON;
    UPDATE k SET Aktiv = 0
    FROM dbo.Kunde AS k
    JOIN deleted AS d ON d.KundeId = k.KundeId;
END
GO

-- ---- the warehouse (lager) ----

CREATE TABLE lager.Sensor (
    SensorId int NOT NULL,
    Bezeichnung nvarchar(60) NOT NULL,
    Raum nvarchar(60) NOT NULL,
    Solltemperatur decimal(5, 2) NOT NULL,
    Eingebaut date NULL,
    CONSTRAINT PK_Sensor PRIMARY KEY (SensorId)
);

CREATE TABLE lager.Messwert (
    MesswertId int NOT NULL,
    SensorId int NOT NULL,
    Zeitpunkt datetime2(0) NOT NULL,
    Temperatur decimal(5, 2) NOT NULL,
    Luftfeuchte decimal(5, 2) NULL,
    Hinweis nvarchar(100) NULL,
    CONSTRAINT PK_Messwert PRIMARY KEY (MesswertId),
    CONSTRAINT FK_Messwert_Sensor FOREIGN KEY (SensorId) REFERENCES lager.Sensor (SensorId)
);
CREATE INDEX IX_Messwert_Sensor_Zeitpunkt ON lager.Messwert (SensorId, Zeitpunkt DESC);

CREATE TABLE lager.[Störung] (
    SensorId int NOT NULL,
    Beginn datetime2(0) NOT NULL,
    Ende datetime2(0) NULL,
    Beschreibung nvarchar(200) NOT NULL,
    CONSTRAINT PK_Störung PRIMARY KEY (SensorId, Beginn),
    CONSTRAINT FK_Störung_Sensor FOREIGN KEY (SensorId) REFERENCES lager.Sensor (SensorId)
);

EXEC sp_addextendedproperty N'MS_Description', N'Messung alle 5 Minuten, °C', N'SCHEMA', N'lager', N'TABLE',
    N'Messwert', N'COLUMN', N'Temperatur';
EXEC sp_addextendedproperty N'MS_Description', N'Relative Luftfeuchte in %; leer: Sensor misst keine',
    N'SCHEMA', N'lager', N'TABLE', N'Messwert', N'COLUMN', N'Luftfeuchte';

INSERT INTO lager.Sensor (SensorId, Bezeichnung, Raum, Solltemperatur, Eingebaut) VALUES
    (1, N'KR1-oben', N'Kühlraum 1', 4.00, '2021-03-01'),
    (2, N'KR1-unten', N'Kühlraum 1', 4.00, '2021-03-01'),
    (3, N'KR2', N'Kühlraum 2 (Käse)', 8.00, '2021-03-01'),
    (4, N'TK1', N'Tiefkühlraum', -18.00, '2021-03-02'),
    (5, N'TK2', N'Tiefkühlraum', -18.00, NULL),
    (6, N'CH1', N'Chłodnia (Wędliny)', 2.00, '2022-01-10'),
    (7, N'CH2', N'Chłodnia (Wędliny)', 2.00, '2022-01-10'),
    (8, N'RZ1', N'冷蔵庫 (Tofu, Miso)', 5.00, '2022-06-01'),
    (9, N'RZ2', N'冷蔵庫 (Tofu, Miso)', 5.00, '2022-06-01'),
    (10, N'LG1', N'Trockenlager', 18.00, NULL),
    (11, N'LG2', N'Trockenlager', 18.00, '2023-01-05'),
    (12, N'WE1', N'Wareneingang', 12.00, '2023-01-05');

-- 100,000 readings: the twelve sensors every five minutes from 1 March 2024 (about four weeks).
WITH n (i) AS (
    SELECT 1
    UNION ALL
    SELECT i + 1 FROM n WHERE i < 100000
)
INSERT INTO lager.Messwert (MesswertId, SensorId, Zeitpunkt, Temperatur, Luftfeuchte, Hinweis)
SELECT n.i,
       s.SensorId,
       DATETIME2FROMPARTS(2024, 3, 1 + (n.i - 1) / 12 * 5 / 1440, (n.i - 1) / 12 * 5 / 60 % 24,
                          (n.i - 1) / 12 * 5 % 60, 0, 0, 0),
       s.Solltemperatur + (n.i * 37 % 41 - 20) / 10.0,
       CASE WHEN s.SensorId IN (4, 5) THEN NULL ELSE 40 + n.i * 13 % 30 END,
       CASE WHEN n.i % 9973 = 0 THEN N'Tür offen'
            WHEN n.i % 8191 = 0 THEN N'Drzwi otwarte'
            WHEN n.i % 7919 = 0 THEN N'扉が開いています'
       END
FROM n
JOIN lager.Sensor AS s ON s.SensorId = (n.i - 1) % 12 + 1
OPTION (MAXRECURSION 0);

INSERT INTO lager.[Störung] (SensorId, Beginn, Ende, Beschreibung) VALUES
    (4, '2024-03-07 02:10:00', '2024-03-07 04:45:00', N'Verdampfer vereist, abgetaut'),
    (6, '2024-03-15 13:00:00', '2024-03-15 13:20:00', N'Drzwi chłodni otwarte podczas dostawy'),
    (8, '2024-03-21 09:30:00', NULL, N'センサー交換予定');
GO
